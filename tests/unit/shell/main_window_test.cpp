// The real main window, with its page, on an offscreen screen: closing it records its layout
// and only hides it.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/dialog_gate.h"
#include "shell/tray.h"
#include "support/file_text.h"
#include "unit/shell/fixture_profile.h"
#include "unit/shell/saved_layout.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::read_text;

class MainWindowTest : public vellumo::testing::FixtureProfileTest {};

TEST_F(MainWindowTest, ClosingRecordsTheLayoutAndOnlyHidesTheWindow) {
  start_with_fixture_profile();
  const PageGrants grants = page_grants();
  DialogGate dialogs;
  MainWindow window(
      profile(), WindowConfig{}, grants,
      [](const std::string&, nlohmann::json, core::CommandCompletion) {}, dialogs);
  show_window(window);
  window.layout().restore_and_arm();
  window.setGeometry(200, 100, 1440, 960);

  EXPECT_FALSE(window.close());

  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(read_text(local_app_data() / "Vellumo" / "window-layout.json"),
            vellumo::testing::main_monitor_layout(
                R"({"left":200,"top":100,"right":1640,"bottom":1060})"));
}

}  // namespace
}  // namespace vellumo::shell
