// The real main window, with its page, on an offscreen screen: closing it records its layout
// and only hides it.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/page_profile.h"
#include "shell/qt_environment.h"
#include "support/file_text.h"
#include "unit/shell/offscreen_qt_fixture.h"
#include "unit/shell/saved_layout.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::offscreen_screen;
using vellumo::testing::read_text;

class MainWindowTest : public vellumo::testing::OffscreenQtTest {};

TEST_F(MainWindowTest, ClosingRecordsTheLayoutAndOnlyHidesTheWindow) {
  prepare_qt_environment();
  start_qt({offscreen_screen("Main", 0, 0, 1920, 1080)});
  PageProfile profile;
  MainWindow window(profile.profile(), WindowConfig{},
                    [](const std::string&, nlohmann::json, core::CommandCompletion) {});
  window.show_and_focus();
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
