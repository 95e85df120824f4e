// Putting a fake window back where a real window-layout.json in a temporary LOCALAPPDATA
// says, and what the restore leaves for the records after it.
#include "core/window_layout/window_layout_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_write.h"
#include "core/window_layout/window_layout_capture.h"
#include "core/window_layout/window_layout_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/core/window_layout/fake_placement_window.h"

namespace vellumo::core {
namespace {

namespace fs = std::filesystem;
using testing::FakePlacementWindow;
using testing::main_monitor;
using vellumo::testing::read_text;
using vellumo::testing::write_text;
using Actions = std::vector<std::string>;

// A window 800 × 600 at (100, 100) of "Main"'s 1920 × 1040 work area.
Layout saved_layout() {
  // Also the place of an unchanged fake window: the last two tests rely on a record of that window
  // being equal to this layout.
  return Layout{.version = 1,
                .monitor = "Main",
                .monitor_origin = {0, 0},
                .work = {0, 0, 1920, 1040},
                .normal = {100, 100, 900, 700},
                .scale = 1.0};
}

Layout saved_with(const std::function<void(Layout&)>& change) {
  Layout layout = saved_layout();
  change(layout);
  return layout;
}

// `work` is in the same coordinates as `origin`, so for a monitor left of the main one it has
// negative edges.
MonitorPlace monitor(std::string name, ScreenPoint origin, Rect work, double scale = 1.0) {
  return MonitorPlace{.name = std::move(name), .origin = origin, .work = work, .scale = scale};
}

class WindowLayoutRestoreTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path layout_file() const { return local_app_data() / "Vellumo" / "window-layout.json"; }
  void store(const Layout& layout) const {
    // Bypasses the writer, so the state under test knows nothing of the file until the restore
    // loads it.
    write_text(layout_file(), to_compact(layout_json(layout)));
  }

  ManualClock clock_;
};

struct RestoreCase {
  const char* name;
  Layout saved;
  std::function<void(FakePlacementWindow&)> setup;
  // The complete log in order: an extra, missing or swapped call on the window fails the case.
  Actions actions;
  bool seeded;
};

// Decorations are set first, then the window is placed, then it goes full screen, and the seed
// comes only after a successful placement. Monitors, work area, scale and the window's normal
// placement are checked before the first step, so in those failures the log stays empty and the
// window is untouched.
TEST_F(WindowLayoutRestoreTest, PlacesTheWindowOnTheChosenMonitorThenSeedsTheState) {
  // The work area begins 40 lower than the saved one, so the saved top of 100 becomes 140 and the
  // bottom 740.
  const MonitorPlace taskbar_on_top = monitor("Main", {0, 0}, {0, 40, 1920, 1080});
  const MonitorPlace side = monitor("Side", {1920, 0}, {1920, 0, 3840, 1080});
  // The saved left edge is 100 from its work area's left, so here it becomes -1920 + 100 = -1820,
  // and the right edge -1820 + 800 = -1020.
  const MonitorPlace left = monitor("Left", {-1920, 0}, {-1920, 0, 0, 1080});
  const auto on = [](std::vector<MonitorPlace> monitors, std::optional<MonitorPlace> primary) {
    // Captured by value, because the setup runs after the arguments of `on` are gone.
    return [monitors, primary](FakePlacementWindow& w) {
      w.monitors = monitors;
      w.primary = primary;
    };
  };
  const auto maximized = saved_with([](Layout& l) { l.maximized = true; });
  // With both flags set the window is placed as normal and not as maximized; the maximized flag
  // survives in the seeded record.
  const auto maximized_full_screen = saved_with([](Layout& l) {
    l.maximized = true;
    l.fullscreen = true;
  });
  const RestoreCase cases[] = {
      {"maximized: shown maximized over the fitted normal rectangle",
       maximized,
       on({taskbar_on_top}, taskbar_on_top),
       {"decorations on", "place on Main 100,140,900,740 maximized"},
       true},
      {"maximized and full screen: shown normally, then full screen",
       maximized_full_screen,
       on({main_monitor()}, main_monitor()),
       {"decorations on", "place on Main 100,100,900,700 normal", "full screen"},
       true},
      {"undecorated",
       saved_with([](Layout& l) { l.decorated = false; }),
       on({main_monitor()}, main_monitor()),
       {"decorations off", "place on Main 100,100,900,700 normal"},
       true},
      {"the saved monitor is gone: the primary",
       saved_layout(),
       on({side, left}, left),
       {"decorations on", "place on Left -1820,100,-1020,700 normal"},
       true},
      {"a primary that is none of the monitors: the first",
       saved_layout(),
       on({side, left}, taskbar_on_top),
       {"decorations on", "place on Side 2020,100,2820,700 normal"},
       true},
      {"a failed placement: no full screen, no seed",
       maximized_full_screen,
       [](FakePlacementWindow& w) { w.placement_succeeds = false; },
       {"decorations on", "place on Main 100,100,900,700 normal"},
       false},
      {"no monitors",
       saved_layout(),
       [](FakePlacementWindow& w) { w.monitors = std::nullopt; },
       {},
       false},
      {"a work area that is not plausible",
       saved_layout(),
       on({monitor("Main", {0, 0}, {0, 0, 1920, 50})}, std::nullopt),
       {},
       false},
      {"a scale that is not plausible",
       saved_layout(),
       on({monitor("Main", {0, 0}, {0, 0, 1920, 1040}, 0.25)}, std::nullopt),
       {},
       false},
      {"no normal placement",
       saved_layout(),
       [](FakePlacementWindow& w) { w.placement = std::nullopt; },
       {},
       false},
      {"a normal placement that is not plausible",
       saved_layout(),
       [](FakePlacementWindow& w) {
         // The restore reads the window's present placement too, and gives up if that is not
         // plausible, although the saved rectangle is.
         w.placement->normal = Rect{0, 0, 50, 50};
       },
       {},
       false},
  };
  for (const auto& [name, saved, setup, actions, seeded] : cases) {
    store(saved);
    // A new state has no latest record, so one found below can only be the seed of this restore.
    LayoutSaveState state(clock_);
    FakePlacementWindow window;
    setup(window);

    restore_window_layout(window, state);

    EXPECT_EQ(window.actions, actions) << name;
    // The seed is the record as it was saved, not the fitted one: with the taskbar on top, the
    // window is placed at top 140 while the latest record still says 100.
    EXPECT_EQ(state.latest(), seeded ? std::optional(saved) : std::nullopt) << name;
  }
}

// First there is no file, then one that cannot be parsed. In both the restore returns without
// touching the window or seeding the state.
TEST_F(WindowLayoutRestoreTest, WithoutAUsableFileTheWindowStaysWhereItIs) {
  FakePlacementWindow window;
  LayoutSaveState state(clock_);
  restore_window_layout(window, state);

  write_text(layout_file(), "not a layout");
  restore_window_layout(window, state);

  EXPECT_EQ(window.actions, Actions{});
  EXPECT_EQ(state.latest(), std::nullopt);
}

// The restore seeds the state with the loaded record, so recording the unmoved window finds it
// equal to the saved one and leaves the file alone.
TEST_F(WindowLayoutRestoreTest, AfterTheRestoreTheSamePlaceWritesNothingAndAMoveIsWritten) {
  // Not the writer's own bytes: a rewrite of the same record would show.
  const std::string stored = to_compact(layout_json(saved_layout())) + " ";
  write_text(layout_file(), stored);
  LayoutSaveState state(clock_);
  FakePlacementWindow window;

  // Arming is part of the setup: after restore_window_layout alone the records below would be
  // dropped.
  restore_and_arm_window_layout(window, state);
  record_window_layout_now(window, state);
  EXPECT_EQ(read_text(layout_file()), stored);

  // Only the window's rectangle moves, not its placement. The window is neither maximized nor full
  // screen, so its rectangle is what gets recorded.
  window.rect = Rect{300, 100, 1100, 700};
  record_window_layout_now(window, state);
  EXPECT_EQ(load_window_layout(), saved_with([](Layout& l) { l.normal = {300, 100, 1100, 700}; }));
}

// Nothing could be seeded here, so the setup itself writes a first record, with no call to a
// record function in the test.
TEST_F(WindowLayoutRestoreTest, WhenTheFileHoldsNoUsableLayoutTheSetupRecordsThePlaceAtOnce) {
  for (const char* file : {"", "not a layout"}) {
    fs::remove(layout_file());
    // An empty entry stands for no file at all, so nothing is written for it. With the other entry
    // the unusable text has to be replaced.
    if (*file != '\0') write_text(layout_file(), file);
    LayoutSaveState state(clock_);
    FakePlacementWindow window;

    restore_and_arm_window_layout(window, state);

    EXPECT_EQ(load_window_layout(), saved_layout()) << "file: \"" << file << "\"";
  }
}

}  // namespace
}  // namespace vellumo::core
