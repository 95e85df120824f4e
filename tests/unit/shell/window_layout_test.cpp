// The main window's place with real files in a temporary LOCALAPPDATA, Qt's offscreen screens
// and a clock the tests move: recorded at once on a first run, put back on the next, fitted to
// the monitors of now, recorded only when armed and on screen, and as the window is dragged at
// most once per write interval, its last place when it loses the focus.
#include "shell/window_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QScreen>
#include <QWidget>

#include "base/clock.h"
#include "support/file_text.h"
#include "unit/shell/offscreen_qt_fixture.h"
#include "unit/shell/saved_layout.h"

namespace vellumo::shell {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::main_monitor_layout;
using vellumo::testing::offscreen_screen;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

class WindowLayoutTest : public vellumo::testing::OffscreenQtTest {
 protected:
  fs::path layout_file() const { return local_app_data() / "Vellumo" / "window-layout.json"; }

  // A window shown at (100, 80), 1200 × 800, on the monitor "Main" (and "Side" when asked).
  void start(bool with_side_monitor = false) {
    std::vector<nlohmann::json> screens = {offscreen_screen("Main", 0, 0, 1920, 1080)};
    if (with_side_monitor) screens.push_back(offscreen_screen("Side", 1920, 0, 1280, 1024));
    start_qt(screens);
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 80, 1200, 800);
    window_->show();
    keeper_ = std::make_unique<WindowLayoutKeeper>(*window_, state_);
  }

  void TearDown() override {
    keeper_.reset();
    window_.reset();
    OffscreenQtTest::TearDown();
  }

  ManualClock clock_;
  core::LayoutSaveState state_{clock_};
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<WindowLayoutKeeper> keeper_;
};

TEST_F(WindowLayoutTest, AFirstRunRecordsTheWindowsPlaceAtOnce) {
  start();

  keeper_->restore_and_arm();

  EXPECT_EQ(read_text(layout_file()),
            main_monitor_layout(R"({"left":100,"top":80,"right":1300,"bottom":880})"));
  EXPECT_EQ(window_->geometry(), QRect(100, 80, 1200, 800));
}

TEST_F(WindowLayoutTest, ASavedPlaceIsPutBackAndNotWrittenAgainUntilItChanges) {
  // Pretty-printed, so any rewrite would show.
  const std::string saved =
      nlohmann::json::parse(
          main_monitor_layout(R"({"left":300,"top":200,"right":1500,"bottom":1000})"))
          .dump(2);
  write_text(layout_file(), saved);
  start();

  keeper_->restore_and_arm();
  EXPECT_EQ(window_->geometry(), QRect(300, 200, 1200, 800));
  keeper_->record_now();
  EXPECT_EQ(read_text(layout_file()), saved);

  window_->setGeometry(310, 200, 1200, 800);
  keeper_->record_now();
  EXPECT_EQ(read_text(layout_file()),
            main_monitor_layout(R"({"left":310,"top":200,"right":1510,"bottom":1000})"));
}

TEST_F(WindowLayoutTest, AnUnusableFileLeavesTheWindowAndIsReplacedByItsPlace) {
  write_text(layout_file(),
             main_monitor_layout(R"({"left":300,"top":200,"right":330,"bottom":1000})"));
  start();

  keeper_->restore_and_arm();

  EXPECT_EQ(window_->geometry(), QRect(100, 80, 1200, 800));
  EXPECT_EQ(read_text(layout_file()),
            main_monitor_layout(R"({"left":100,"top":80,"right":1300,"bottom":880})"));
}

TEST_F(WindowLayoutTest, MaximizedFullScreenAndUndecoratedComeBack) {
  const std::string normal = R"({"left":300,"top":200,"right":1500,"bottom":1000})";
  write_text(layout_file(), main_monitor_layout(
                                normal, R"("maximized":true,"fullscreen":false,)"
                                        R"("decorated":false)"));
  start();

  keeper_->restore_and_arm();

  EXPECT_TRUE(window_->isMaximized());
  EXPECT_EQ(window_->normalGeometry(), QRect(300, 200, 1200, 800));
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(window_->isVisible());

  keeper_.reset();
  window_->setWindowState(Qt::WindowNoState);
  write_text(layout_file(),
             main_monitor_layout(normal, R"("maximized":true,"fullscreen":true,"decorated":true)"));
  core::LayoutSaveState second_state(clock_);
  WindowLayoutKeeper second(*window_, second_state);
  second.restore_and_arm();
  EXPECT_TRUE(window_->isFullScreen());
  EXPECT_FALSE(window_->isMaximized());
  EXPECT_FALSE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(WindowLayoutTest, AMovedMonitorOfAUniqueNameIsStillChosenAndTheWindowFitsItsArea) {
  write_text(layout_file(),
             R"({"version":1,"monitor":"Side","monitor_origin":[2560,0],)"
             R"("work":{"left":2560,"top":0,"right":3840,"bottom":1024},)"
             R"("normal":{"left":2600,"top":50,"right":3400,"bottom":650},)"
             R"("scale":1.0,"maximized":false,"fullscreen":false,"decorated":true})");
  start(/*with_side_monitor=*/true);

  keeper_->restore_and_arm();

  EXPECT_EQ(window_->geometry(), QRect(1960, 50, 800, 600));
  EXPECT_EQ(window_->screen()->name(), "Side");
}

TEST_F(WindowLayoutTest, NothingIsRecordedBeforeArmingAndAHiddenOrMinimizedWindowOnlyFlushes) {
  start();
  window_->setGeometry(150, 80, 1200, 800);
  keeper_->record_now();
  EXPECT_FALSE(fs::exists(layout_file()));

  keeper_->restore_and_arm();
  const auto first = read_text(layout_file());
  // Within the write interval: the new place waits as the latest record.
  window_->move(400, 80);
  ASSERT_EQ(read_text(layout_file()), first);

  window_->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window_->isMinimized());
  keeper_->record_now();
  const auto flushed = main_monitor_layout(R"({"left":400,"top":80,"right":1600,"bottom":880})");
  EXPECT_EQ(read_text(layout_file()), flushed);

  window_->setWindowState(Qt::WindowNoState);
  window_->hide();
  window_->setGeometry(500, 80, 1200, 800);
  keeper_->record_now();
  EXPECT_EQ(read_text(layout_file()), flushed);
}

TEST_F(WindowLayoutTest, ADragReachesTheFileAtMostOncePer500MsAndItsLastPlaceOnFocusLoss) {
  start();
  window_->activateWindow();
  keeper_->restore_and_arm();
  const auto place_at = [](int left) {
    return main_monitor_layout(R"({"left":)" + std::to_string(left) + R"(,"top":80,"right":)" +
                               std::to_string(left + 1200) + R"(,"bottom":880})");
  };
  ASSERT_EQ(read_text(layout_file()), place_at(100));

  // One step of the drag every 100 ms: the file follows at 500 ms and at 1000 ms only.
  std::vector<std::string> files;
  for (int step = 1; step <= 12; ++step) {
    clock_.advance(std::chrono::milliseconds{100});
    window_->move(100 + 10 * step, 80);
    files.push_back(read_text(layout_file()).value_or(""));
  }
  std::vector<std::string> expected(12, place_at(100));
  for (int step = 5; step <= 12; ++step) expected[step - 1] = place_at(step < 10 ? 150 : 200);
  EXPECT_EQ(files, expected);

  // Another window takes the focus: the drag's last place reaches the file at once.
  QWidget other;
  other.setGeometry(1400, 600, 300, 200);
  other.show();
  other.activateWindow();
  ASSERT_FALSE(window_->isActiveWindow());
  EXPECT_EQ(read_text(layout_file()), place_at(220));
}

TEST_F(WindowLayoutTest, PlacesAreInTheScreensPhysicalPixels) {
  start_qt({offscreen_screen("Dense", 0, 0, 1920, 1080, 2.0)});
  QWidget window;
  window.setGeometry(100, 50, 1200, 800);
  window.show();
  WindowLayoutKeeper keeper(window, state_);

  keeper.restore_and_arm();

  EXPECT_EQ(read_text(layout_file()),
            R"({"version":1,"monitor":"Dense","monitor_origin":[0,0],)"
            R"("work":{"left":0,"top":0,"right":3840,"bottom":2160},)"
            R"("normal":{"left":200,"top":100,"right":2600,"bottom":1700},)"
            R"("scale":2.0,"maximized":false,"fullscreen":false,"decorated":true})");
}

}  // namespace
}  // namespace vellumo::shell
