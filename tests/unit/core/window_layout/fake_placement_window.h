#pragma once
// A window and monitors that say what the test sets, and a log of what was done to them.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json_write.h"
#include "core/window_layout/placement_window.h"

namespace vellumo::core {

// A layout in a test's failure message: its file form.
inline void PrintTo(const Layout& layout, std::ostream* os) {
  *os << to_compact(layout_json(layout));
}

}  // namespace vellumo::core

namespace vellumo::core::testing {

// The monitor of most tests: "Main" at the origin, a 1920 × 1040 work area, scale 1.
inline MonitorPlace main_monitor() {
  return MonitorPlace{.name = "Main", .origin = {0, 0}, .work = {0, 0, 1920, 1040}, .scale = 1.0};
}

// Every answer is a public member (none: the question fails). set_placement() makes its
// placement the window's own, so that the window then says it; every action is logged as one
// line: "decorations on|off", "place on <monitor> <left>,<top>,<right>,<bottom> maximized|normal",
// "full screen", "hide".
struct FakePlacementWindow final : PlacementWindow {
  std::optional<bool> visible = true;
  std::optional<bool> minimized = false;
  std::optional<bool> full_screen = false;
  std::optional<bool> maximized = false;
  std::optional<bool> decorated = true;
  std::optional<MonitorPlace> current = main_monitor();
  std::optional<std::vector<MonitorPlace>> monitors = std::vector{main_monitor()};
  std::optional<MonitorPlace> primary = main_monitor();
  std::optional<NormalPlacement> placement = NormalPlacement{.normal = {100, 100, 900, 700}};
  std::optional<Rect> rect = Rect{100, 100, 900, 700};
  bool placement_succeeds = true;
  std::vector<std::string> actions;

  std::optional<bool> is_visible() const override { return visible; }
  std::optional<bool> is_minimized() const override { return minimized; }
  std::optional<bool> is_full_screen() const override { return full_screen; }
  std::optional<bool> is_maximized() const override { return maximized; }
  std::optional<bool> is_decorated() const override { return decorated; }
  std::optional<MonitorPlace> current_monitor() const override { return current; }
  std::optional<std::vector<MonitorPlace>> all_monitors() const override { return monitors; }
  std::optional<MonitorPlace> primary_monitor() const override { return primary; }
  std::optional<NormalPlacement> normal_placement(const MonitorPlace&) const override {
    return placement;
  }
  std::optional<Rect> window_rect() const override { return rect; }

  bool set_placement(const MonitorPlace& monitor, const NormalPlacement& wanted) override {
    const Rect& r = wanted.normal;
    actions.push_back("place on " + monitor.name.value_or("(no name)") + " " +
                      std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                      std::to_string(r.right) + "," + std::to_string(r.bottom) +
                      (wanted.maximized ? " maximized" : " normal"));
    if (!placement_succeeds) {
      return false;
    }
    placement = wanted;
    rect = wanted.normal;
    maximized = wanted.maximized;
    return true;
  }
  void set_decorations(bool on) override {
    actions.push_back(on ? "decorations on" : "decorations off");
    decorated = on;
  }
  void set_full_screen() override {
    actions.push_back("full screen");
    full_screen = true;
  }
  void hide() override {
    actions.push_back("hide");
    visible = false;
  }
};

}  // namespace vellumo::core::testing
