// Putting a saved layout back on the monitors of now: the monitor it goes to and the rectangle
// the window gets there.
#include "core/window_layout/window_layout_fit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vellumo::core {
namespace {

constexpr Rect kWork{0, 0, 1920, 1040};

// `work` and `scale` are those of the monitor at the time of saving, not those the window is
// fitted to.
Layout saved(Rect normal, Rect work = kWork, double scale = 1.0) {
  return Layout{.monitor = "Main", .work = work, .normal = normal, .scale = scale};
}

// The layout carries the old work area and scale; `work` and `scale` here are the monitor's
// present ones.
struct FitCase {
  const char* name;
  Layout layout;
  Rect work;
  double scale;
  Rect fitted;
};

// With work area and scale unchanged, a window stays put if at least 64 pixels of its width are
// inside, its top is at most 16 above the work area and at least 64 above its bottom. At left 1857
// only 1920 - 1857 = 63 pixels show, so it moves to 1920 - 800 = 1120.
TEST(WindowLayoutFitTest, KeepsAWindowThatStillStandsWhereItWasAndMovesOthersInside) {
  // From scale 1 to 1.5, 800 × 600 becomes 1200 × 900. The top would be 150 and the bottom 1050,
  // so the window moves up by 10 to end at 1040. From 8 to 0.5, a side of 100 shrinks to 6.25 and
  // is raised to 64. At 1.0009 a rescaled width would round to 801, so the kept 800 shows that the
  // difference is ignored.
  const FitCase cases[] = {
      {"inside", saved({100, 100, 900, 700}), kWork, 1.0, {100, 100, 900, 700}},
      {"64 pixels across inside",
       saved({1856, 100, 2656, 700}),
       kWork,
       1.0,
       {1856, 100, 2656, 700}},
      {"63 pixels across inside",
       saved({1857, 100, 2657, 700}),
       kWork,
       1.0,
       {1120, 100, 1920, 700}},
      {"64 pixels across on the left",
       saved({-736, 100, 64, 700}),
       kWork,
       1.0,
       {-736, 100, 64, 700}},
      {"title 16 above the work area",
       saved({100, -16, 900, 584}),
       kWork,
       1.0,
       {100, -16, 900, 584}},
      {"title 17 above the work area", saved({100, -17, 900, 583}), kWork, 1.0, {100, 0, 900, 600}},
      {"top 64 above the bottom", saved({100, 976, 900, 1576}), kWork, 1.0, {100, 976, 900, 1576}},
      {"top 63 above the bottom", saved({100, 977, 900, 1577}), kWork, 1.0, {100, 440, 900, 1040}},
      {"scale within 0.001", saved({100, 100, 900, 700}), kWork, 1.0009, {100, 100, 900, 700}},
      {"scale 1 to 1.5", saved({100, 100, 900, 700}), kWork, 1.5, {150, 140, 1350, 1040}},
      {"halves round away from zero", saved({0, 0, 801, 601}), kWork, 1.5, {0, 0, 1202, 902}},
      {"another work area",
       saved({100, 100, 900, 700}),
       {1920, 0, 3840, 1080},
       1.0,
       {2020, 100, 2820, 700}},
      {"larger than the work area",
       saved({0, 0, 3000, 2000}),
       {0, 0, 1280, 720},
       1.0,
       {0, 0, 1280, 720}},
      {"smaller than 64 after scaling",
       saved({0, 0, 100, 100}, kWork, 8.0),
       kWork,
       0.5,
       {0, 0, 64, 64}},
  };
  for (const auto& [name, layout, work, scale, fitted] : cases) {
    EXPECT_EQ(fit_layout_to_monitor(layout, work, scale), fitted) << name;
  }
}

MonitorPlace monitor(std::optional<std::string> name, ScreenPoint origin) {
  return MonitorPlace{.name = std::move(name), .origin = origin, .work = kWork};
}

struct ChoiceCase {
  const char* name;
  std::optional<std::string> saved_monitor;
  ScreenPoint saved_origin;
  // Like `chosen`, an index into the list of monitors.
  std::optional<std::size_t> primary;
  std::optional<std::size_t> chosen;
};

// A monitor without a name matches only together with its origin. At (7, 7) the nameless one is
// not taken, although it is the only one, and the primary is chosen. Without a primary the first
// monitor is the last resort.
TEST(WindowLayoutFitTest, ChoosesTheSavedMonitorElseTheOnlyOneOfItsNameElseThePrimary) {
  // The two called "Side" differ only in origin, so the name alone cannot decide between them.
  const std::vector<MonitorPlace> monitors = {monitor("Main", {0, 0}), monitor("Side", {1920, 0}),
                                              monitor("Side", {3840, 0}),
                                              monitor(std::nullopt, {0, 1080})};
  const ChoiceCase cases[] = {
      {"same name and origin", "Side", {3840, 0}, 0, 2},
      {"no name on both sides and the same origin", std::nullopt, {0, 1080}, 0, 3},
      {"moved, and its name is unique", "Main", {500, 500}, 1, 0},
      {"moved, and two monitors have its name", "Side", {0, 500}, 3, 3},
      {"gone", "Gone", {0, 0}, 1, 1},
      {"gone, and no primary", "Gone", {0, 0}, std::nullopt, 0},
      {"no name, elsewhere", std::nullopt, {7, 7}, 2, 2},
  };
  for (const auto& [name, saved_monitor, saved_origin, primary, chosen] : cases) {
    Layout layout = saved({100, 100, 900, 700});
    layout.monitor = saved_monitor;
    layout.monitor_origin = saved_origin;
    EXPECT_EQ(restore_monitor(layout, monitors, primary), chosen) << name;
  }
}

TEST(WindowLayoutFitTest, NoMonitorsNoChoice) {
  // The primary index 0 points at nothing in an empty list, so it must not be returned.
  EXPECT_EQ(restore_monitor(saved({100, 100, 900, 700}), {}, 0), std::nullopt);
}

}  // namespace
}  // namespace vellumo::core
