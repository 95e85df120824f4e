// The tray's menu and handlers on an offscreen window with a real layout file: the four items
// in their order, the show sequence before the update check, the layout written before the
// window hides, and the icon's clicks.
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "shell/window_layout.h"
#include "support/file_text.h"
#include "unit/shell/offscreen_qt_fixture.h"
#include "unit/shell/saved_layout.h"

namespace vellumo::shell {
namespace {

using vellumo::testing::read_text;

class TrayTest : public vellumo::testing::OffscreenQtTest {
 protected:
  void SetUp() override {
    OffscreenQtTest::SetUp();
    start_qt({vellumo::testing::offscreen_screen("Main", 0, 0, 1920, 1080)});
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(100, 80, 1200, 800);
    keeper_ = std::make_unique<WindowLayoutKeeper>(*window_, state_);
    target_ = TrayTarget{.window = window_.get(),
                         .layout = keeper_.get(),
                         .start_update_check = [this] { log_.push_back("check " + seen()); },
                         .quit = [this] { log_.push_back("quit"); }};
  }

  void TearDown() override {
    keeper_.reset();
    window_.reset();
    OffscreenQtTest::TearDown();
  }

  // How the window stands when the check double runs.
  std::string seen() const {
    if (!window_->isVisible()) return "on a hidden window";
    return window_->isMinimized() ? "on a minimised window" : "on a shown window";
  }

  std::filesystem::path layout_file() const {
    return local_app_data() / "Vellumo" / "window-layout.json";
  }

  ManualClock clock_;
  core::LayoutSaveState state_{clock_};
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<WindowLayoutKeeper> keeper_;
  TrayTarget target_;
  std::vector<std::string> log_;
};

TEST_F(TrayTest, TheMenuHoldsTheFourItemsInOrderAndEachActsByItsId) {
  QWidget parent;
  QMenu* menu = build_tray_menu(target_, &parent);

  std::vector<std::pair<std::string, std::string>> items;
  for (const QAction* action : menu->actions()) {
    items.emplace_back(action->objectName().toStdString(), action->text().toStdString());
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(action->shortcut().isEmpty());
  }
  EXPECT_EQ(items,
            (std::vector<std::pair<std::string, std::string>>{{"show", "Show Vellumo"},
                                                              {"hide", "Hide to tray"},
                                                              {"check-update", "Check for updates"},
                                                              {"quit", "Quit Vellumo"}}));

  menu->actions()[0]->trigger();
  EXPECT_TRUE(window_->isVisible());
  menu->actions()[3]->trigger();
  EXPECT_EQ(log_, std::vector<std::string>{"quit"});
}

TEST_F(TrayTest, CheckUpdateShowsAMinimisedWindowFirstThenStartsTheCheck) {
  window_->showMinimized();
  ASSERT_TRUE(window_->isMinimized());

  on_tray_menu_event(target_, "check-update");

  EXPECT_EQ(log_, std::vector<std::string>{"check on a shown window"});
  EXPECT_TRUE(window_->isActiveWindow());
}

TEST_F(TrayTest, WithoutAWindowCheckUpdateStillChecksAndShowAndHideDoNothing) {
  target_.window = nullptr;
  target_.layout = nullptr;

  for (const char* id : {"show", "hide", "check-update"}) on_tray_menu_event(target_, id);

  EXPECT_EQ(log_, std::vector<std::string>{"check on a hidden window"});
}

TEST_F(TrayTest, HideWritesTheLayoutBeforeHidingTheWindow) {
  window_->show();
  keeper_->restore_and_arm();
  window_->move(300, 80);  // within the write interval: waits as the latest record

  on_tray_menu_event(target_, "hide");

  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(read_text(layout_file()), vellumo::testing::main_monitor_layout(
                                          R"({"left":300,"top":80,"right":1500,"bottom":880})"));
}

TEST_F(TrayTest, UnknownIdsAndIdsInAnotherCaseAreIgnored) {
  for (const char* id : {"Quit", "quit ", "exit", "", "Show"}) on_tray_menu_event(target_, id);

  EXPECT_EQ(log_, std::vector<std::string>{});
  EXPECT_FALSE(window_->isVisible());
}

struct IconCase {
  QSystemTrayIcon::ActivationReason reason;
  bool shows;
};

TEST_F(TrayTest, OnlyTheIconsClickShowsTheWindow) {
  const IconCase cases[] = {{QSystemTrayIcon::DoubleClick, false},
                            {QSystemTrayIcon::MiddleClick, false},
                            {QSystemTrayIcon::Context, false},
                            {QSystemTrayIcon::Unknown, false},
                            {QSystemTrayIcon::Trigger, true}};
  for (const auto& [reason, shows] : cases) {
    window_->hide();

    on_tray_icon_event(target_, reason);

    EXPECT_EQ(window_->isVisible(), shows) << reason;
  }
  EXPECT_EQ(log_, std::vector<std::string>{});
}

}  // namespace
}  // namespace vellumo::shell
