// The shell's start: its context is built on a thread of its own from the page's assets, and
// what breaks the context or the run ends the process with the texts on standard error.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <stdexcept>
#include <thread>

#include "shell/application_icon.h"
#include "shell/shell_context.h"
#include "shell/shell_run.h"
#include "unit/shell/fixture_page.h"
#include "unit/shell/offscreen_qt_fixture.h"

namespace vellumo::shell {
namespace {

TEST(ShellStartTest, TheContextIsBuiltElsewhereFromThePagesAssets) {
  std::thread::id built_on;

  const ShellContext context =
      create_shell_context(fixture_page_assets(), [&](EmbeddedUiAssetSet assets) {
        built_on = std::this_thread::get_id();
        return build_shell_context(std::move(assets));
      });

  EXPECT_NE(built_on, std::this_thread::get_id());
  EXPECT_EQ(context.identity.product_name, "Vellumo");
  EXPECT_EQ(context.identity.identifier, "ai.ostrafy.vellumo");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.title, "Vellumo");
  EXPECT_EQ(context.main_window.size, QSize(1440, 960));
  EXPECT_EQ(context.main_window.minimum_size, QSize(1080, 720));
  EXPECT_TRUE(
      context.content_security_policy.starts_with("default-src 'self'; script-src 'self';"));
  EXPECT_EQ(context.updater["requireSignedVersion"], true);
  EXPECT_EQ(context.assets.listing().size(), fixture_page_assets().listing().size());
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 7, 34, "", ""}));
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 256);
  EXPECT_TRUE(context.grants.allows("main", ShellOperation::event_listen));
}

TEST(ShellStartTest, AContextThatFailsToBuildEndsTheProcessWithExitCode101) {
  const auto failing = [](EmbeddedUiAssetSet) -> ShellContext {
    throw std::runtime_error("no assets");
  };
  EXPECT_EXIT(create_shell_context(fixture_page_assets(), failing), ::testing::ExitedWithCode(101),
              "^the generated shell context panicked during creation: no assets\n");
}

class ApplicationIconTest : public vellumo::testing::OffscreenQtTest {};

TEST_F(ApplicationIconTest, TheDefaultWindowIconBecomesTheApplicationsIcon) {
  start_qt({vellumo::testing::offscreen_screen("Main", 0, 0, 1280, 800)});
  const ShellContext context = build_shell_context(fixture_page_assets());

  set_application_icon(context.default_window_icon);

  const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
  ASSERT_EQ(sizes.size(), 1);
  EXPECT_EQ(sizes.front(), QSize(256, 256));
}

TEST(ShellStartTest, ARunThatEndsNormallyAnswersZero) {
  EXPECT_EQ(run_shell([] { return 0; }), 0);
}

TEST(ShellStartTest, ARunThatFailsEndsTheProcess) {
  EXPECT_DEATH(run_shell([]() -> int { throw std::runtime_error("no platform"); }),
               "^error while running Vellumo: no platform\n");
  EXPECT_DEATH(run_shell([] { return 3; }),
               "^error while running Vellumo: the event loop ended with exit code 3\n");
}

}  // namespace
}  // namespace vellumo::shell
