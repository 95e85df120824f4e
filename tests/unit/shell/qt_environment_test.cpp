// The environment Qt starts from: the browser engine's remote debugging, which lets another
// program drive the page, is cleared unless the build has the test hooks.
#include "shell/qt_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_app_data.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::get_env;
using vellumo::testing::ScopedEnv;

// Each test gets a new fixture object, so both start from these same three variables whatever the
// other one changed.
class QtEnvironmentTest : public ::testing::Test {
 protected:
  ScopedEnv remote_{"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9222"};
  ScopedEnv flags_{"QTWEBENGINE_CHROMIUM_FLAGS",
                   "--lang=en --remote-debugging-port=9223 --remote-debugging-address=0.0.0.0"};
  ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(QtEnvironmentTest, WithoutTestHooksRemoteDebuggingIsCleared) {
  prepare_qt_environment(false);

  // The variable must be gone, not merely empty.
  EXPECT_EQ(get_env("QTWEBENGINE_REMOTE_DEBUGGING"), std::nullopt);
  const std::string flags = get_env("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  // The caller's own --lang=en stays in front and the shell's flag follows it directly, so both
  // debugging flags between them were taken out, each with its value.
  EXPECT_TRUE(flags.starts_with("--lang=en --disable-background-networking")) << flags;
  EXPECT_EQ(flags.find("remote-debugging"), std::string::npos) << flags;
}

TEST_F(QtEnvironmentTest, WithTestHooksRemoteDebuggingStays) {
  prepare_qt_environment(true);

  EXPECT_EQ(get_env("QTWEBENGINE_REMOTE_DEBUGGING"), "127.0.0.1:9222");
  // Only the beginning is compared, which leaves room for further flags after the first one added.
  EXPECT_TRUE(
      get_env("QTWEBENGINE_CHROMIUM_FLAGS")
          .value_or("")
          .starts_with("--lang=en --remote-debugging-port=9223 "
                       "--remote-debugging-address=0.0.0.0 --disable-background-networking"));
}

TEST(QtArgumentsTest, WithoutTestHooksRemoteDebuggingArgumentsAreLeftOut) {
  // Held in strings because argv needs writable characters. The vectors below compare char* by
  // address, so the result must hold the very same pointers, not copies of the text.
  std::string program = "vellumo", port = "--remote-debugging-port=9222", style = "-style=fusion";
  char* argv[] = {program.data(), port.data(), style.data(), nullptr};

  // The count of 3 leaves out the closing null pointer, yet the result must end with one, also
  // when an argument has been dropped.
  EXPECT_EQ(qt_arguments(3, argv, false),
            (std::vector<char*>{program.data(), style.data(), nullptr}));
  EXPECT_EQ(qt_arguments(3, argv, true),
            (std::vector<char*>{program.data(), port.data(), style.data(), nullptr}));
}

}  // namespace
}  // namespace vellumo::shell
