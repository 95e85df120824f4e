// Recording the window's place from a fake window and its monitors into a real
// window-layout.json in a temporary LOCALAPPDATA.
#include "core/window_layout/window_layout_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "core/window_layout/window_layout_file.h"
#include "support/temp_app_data.h"
#include "unit/core/window_layout/fake_placement_window.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::FakePlacementWindow;
using testing::main_monitor;

// The expected record in short form: a case names only what differs from a plain, decorated window
// on the main monitor.
struct Recorded {
  Rect normal;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  MonitorPlace monitor = main_monitor();
};

// Spreads the monitor over the four layout members that come from it: name, origin, work area and
// scale.
Layout layout_of(const Recorded& r) {
  return Layout{.version = 1,
                .monitor = r.monitor.name,
                .monitor_origin = r.monitor.origin,
                .work = r.monitor.work,
                .normal = r.normal,
                .scale = r.monitor.scale,
                .maximized = r.maximized,
                .fullscreen = r.fullscreen,
                .decorated = r.decorated};
}

class WindowLayoutCaptureTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    // The base class goes first, so that its temporary LOCALAPPDATA is set up before anything in
    // the test can write.
    TempAppDataTest::SetUp();
    // Without this the state drops what it is given, as the last test of this suite shows.
    state_.arm_recording();
  }
  fs::path layout_file() const { return local_app_data() / "Vellumo" / "window-layout.json"; }

  ManualClock clock_;
  LayoutSaveState state_{clock_};
  FakePlacementWindow window_;
};

constexpr Rect kPlacement{100, 100, 900, 700};  // the fake window's normal placement
// As large as kPlacement, 800 × 600, but moved by (10, -10), so a record shows which of the two
// rectangles it was taken from.
constexpr Rect kWindowRect{110, 90, 910, 690};

// An empty `recorded` means that the window must leave no loadable file. An empty `latest` means
// that the state starts without a record.
struct CaptureCase {
  const char* name;
  std::function<void(FakePlacementWindow&)> setup;
  std::optional<Layout> latest;  // the record before this one
  std::optional<Layout> recorded;
};

// Keeps the origin and scale of the main monitor, so "Side" below has the same origin as "Main"
// and is told apart by its name.
MonitorPlace named_monitor(std::string name, Rect work) {
  MonitorPlace monitor = main_monitor();
  monitor.name = std::move(name);
  monitor.work = work;
  return monitor;
}

// A normal window gives its own rectangle, or the placement's if its own is missing or not
// plausible. A maximized one gives the placement's. A full-screen one gives the latest record's if
// that was taken on the same monitor, else the placement's. Without a monitor, a plausible work
// area and a plausible placement there is no record at all.
TEST_F(WindowLayoutCaptureTest, RecordsTheRectangleThatTheWindowsStateCallsFor) {
  // A full-screen window on "Main", whose taskbar moved from the bottom to the top since the
  // latest record was taken there.
  const MonitorPlace moved_taskbar = named_monitor("Main", {0, 40, 1920, 1080});
  const auto full_screen_on = [](MonitorPlace monitor) {
    // The monitor is captured by value, because the setup runs long after the outer lambda has
    // returned.
    return [monitor](FakePlacementWindow& w) {
      w.full_screen = true;
      w.current = monitor;
      // Placement and window rectangle both cover the whole screen, so an 800 × 600 rectangle in
      // the record can only come from the latest record.
      w.placement = NormalPlacement{.normal = {0, 0, 1920, 1080}};
      w.rect = Rect{0, 0, 1920, 1080};
    };
  };
  // Maximized and undecorated, unlike the fake window, so the record shows that these states are
  // carried over. The rectangle begins 100 below the old work area's top at 0. The new top is 40,
  // so it is fitted to 140 and its bottom goes from 700 to 740.
  const Layout latest_on_main = layout_of(
      {.normal = kPlacement, .maximized = true, .decorated = false, .monitor = main_monitor()});
  // Equal states and rectangle under another monitor's name: none of them may appear in the
  // record.
  const Layout latest_on_side = layout_of({.normal = kPlacement,
                                           .maximized = true,
                                           .decorated = false,
                                           .monitor = named_monitor("Side", {0, 0, 1920, 1040})});
  const CaptureCase cases[] = {
      {"normal: the window's rectangle", [](FakePlacementWindow& w) { w.rect = kWindowRect; },
       std::nullopt, layout_of({.normal = kWindowRect})},
      {"normal, a window rectangle that is not plausible: the placement's",
       [](FakePlacementWindow& w) {
         // 10 × 10 is below the smallest plausible side of 64, so the record falls back on the
         // placement.
         w.rect = Rect{0, 0, 10, 10};
       },
       std::nullopt, layout_of({.normal = kPlacement})},
      {"normal, no window rectangle: the placement's",
       [](FakePlacementWindow& w) { w.rect = std::nullopt; }, std::nullopt,
       layout_of({.normal = kPlacement})},
      {"maximized: the placement's rectangle",
       [](FakePlacementWindow& w) {
         w.maximized = true;
         w.rect = Rect{0, 0, 1920, 1040};
       },
       std::nullopt, layout_of({.normal = kPlacement, .maximized = true})},
      {"shown maximized by its placement alone",
       [](FakePlacementWindow& w) {
         // Only the placement says maximized here; the window's own answer is left alone. Either
         // of the two is enough.
         w.placement->maximized = true;
         w.rect = Rect{0, 0, 1920, 1040};
       },
       std::nullopt, layout_of({.normal = kPlacement, .maximized = true})},
      {"full screen: the latest record of this monitor, fitted, with its states",
       full_screen_on(moved_taskbar), latest_on_main,
       layout_of({.normal = {100, 140, 900, 740},
                  .maximized = true,
                  .fullscreen = true,
                  .decorated = false,
                  .monitor = moved_taskbar})},
      {"full screen, the latest record of another monitor: the placement's",
       full_screen_on(moved_taskbar), latest_on_side,
       layout_of({.normal = {0, 0, 1920, 1080}, .fullscreen = true, .monitor = moved_taskbar})},
      {"full screen, no latest record: the placement's", full_screen_on(moved_taskbar),
       std::nullopt,
       layout_of({.normal = {0, 0, 1920, 1080}, .fullscreen = true, .monitor = moved_taskbar})},
      {"undecorated", [](FakePlacementWindow& w) { w.decorated = false; }, std::nullopt,
       layout_of({.normal = kPlacement, .decorated = false})},
      {"failed questions: not full screen, not maximized, decorated",
       [](FakePlacementWindow& w) {
         // An unanswered question counts as the plain state and does not stop the record.
         w.full_screen = std::nullopt;
         w.maximized = std::nullopt;
         w.decorated = std::nullopt;
       },
       std::nullopt, layout_of({.normal = kPlacement})},
      {"no current monitor", [](FakePlacementWindow& w) { w.current = std::nullopt; }, std::nullopt,
       std::nullopt},
      {"a work area that is not plausible",
       [](FakePlacementWindow& w) {
         w.current->work = Rect{0, 0, 1920, 50};
       },
       std::nullopt, std::nullopt},
      {"no normal placement", [](FakePlacementWindow& w) { w.placement = std::nullopt; },
       std::nullopt, std::nullopt},
      {"a normal placement that is not plausible",
       [](FakePlacementWindow& w) {
         // The placement has to be plausible even for a normal window, whose record would use the
         // window's own rectangle.
         w.placement->normal = Rect{0, 0, 50, 700};
       },
       std::nullopt, std::nullopt},
  };
  for (const auto& [name, setup, latest, recorded] : cases) {
    // Otherwise a case that records nothing would load the file of the case before it.
    fs::remove(layout_file());
    LayoutSaveState state(clock_);
    state.arm_recording();
    // A seed sets the latest record without writing a file, so whatever is loaded below was
    // written by the record under test.
    if (latest) state.seed(*latest);
    FakePlacementWindow window;
    setup(window);

    record_window_layout_now(window, state);

    EXPECT_EQ(load_window_layout(), recorded) << name;
  }
}

struct HiddenCase {
  const char* name;
  std::function<void(FakePlacementWindow&)> hide;
};

// Three left edges tell the records apart: 100 is in the file, 300 waits, and 500 is where the
// window stands once it is hidden or minimized. Unforced, nothing changes; forced, the waiting 300
// is written and 500 is never recorded.
TEST_F(WindowLayoutCaptureTest, AHiddenOrMinimizedWindowRecordsNothingAndAForcedRecordFlushes) {
  const HiddenCase cases[] = {
      {"hidden", [](FakePlacementWindow& w) { w.visible = false; }},
      {"visibility unknown", [](FakePlacementWindow& w) { w.visible = std::nullopt; }},
      {"minimized", [](FakePlacementWindow& w) { w.minimized = true; }},
      {"minimization unknown", [](FakePlacementWindow& w) { w.minimized = std::nullopt; }},
  };
  for (const auto& [name, hide] : cases) {
    fs::remove(layout_file());
    // The clock runs on from case to case, but a new state has no last write, so the first record
    // is written at once each time.
    LayoutSaveState state(clock_);
    state.arm_recording();
    FakePlacementWindow window;
    record_window_layout(window, false, state);
    clock_.advance(milliseconds{100});
    window.rect = Rect{300, 100, 1100, 700};
    record_window_layout(window, false, state);  // waits: 100 ms after the first write
    hide(window);
    window.rect = Rect{500, 100, 1300, 700};

    record_window_layout(window, false, state);
    EXPECT_EQ(load_window_layout(), layout_of({.normal = {100, 100, 900, 700}})) << name;

    // The clock has not moved since the second record, so the write comes from the force and not
    // from an interval that has run out.
    record_window_layout(window, true, state);
    EXPECT_EQ(load_window_layout(), layout_of({.normal = {300, 100, 1100, 700}})) << name;
  }
}

// Unlike a hidden window, a visible one without a monitor ends the recording before the flush: the
// record at 300 goes on waiting and the file keeps 100.
TEST_F(WindowLayoutCaptureTest, WithoutACurrentMonitorAForcedRecordDoesNotFlush) {
  record_window_layout(window_, false, state_);
  clock_.advance(milliseconds{100});
  window_.rect = Rect{300, 100, 1100, 700};
  record_window_layout(window_, false, state_);
  window_.current = std::nullopt;

  record_window_layout_now(window_, state_);

  EXPECT_EQ(load_window_layout(), layout_of({.normal = {100, 100, 900, 700}}));
}

TEST_F(WindowLayoutCaptureTest, NothingIsRecordedBeforeTheRecordingIsArmed) {
  // The fixture's state_ is already armed, so this test needs one of its own.
  LayoutSaveState unarmed(clock_);

  record_window_layout_now(window_, unarmed);

  EXPECT_FALSE(fs::exists(layout_file()));
  // The record is dropped altogether. It does not wait in the state to be written after a later
  // arming.
  EXPECT_EQ(unarmed.latest(), std::nullopt);
}

}  // namespace
}  // namespace vellumo::core
