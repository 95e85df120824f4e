#include "core/window_layout/window_layout_restore.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/window_layout/window_layout_capture.h"
#include "core/window_layout/window_layout_file.h"
#include "core/window_layout/window_layout_fit.h"

namespace vellumo::core {

namespace {

// The primary monitor's index in `monitors`; none when the question fails or it is not there.
std::optional<std::size_t> primary_index(const PlacementWindow& window,
                                         const std::vector<MonitorPlace>& monitors) {
  const auto primary = window.primary_monitor();
  if (!primary) {
    return std::nullopt;
  }
  const auto found = std::find(monitors.begin(), monitors.end(), *primary);
  if (found == monitors.end()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(found - monitors.begin());
}

// The monitor to put `layout` back on; none without monitors, or when the chosen one's work
// area or scale is not plausible.
std::optional<MonitorPlace> target_monitor(const PlacementWindow& window, const Layout& layout) {
  const auto monitors = window.all_monitors();
  if (!monitors) {
    return std::nullopt;
  }
  const auto chosen = restore_monitor(layout, *monitors, primary_index(window, *monitors));
  if (!chosen) {
    return std::nullopt;
  }
  const MonitorPlace& target = (*monitors)[*chosen];
  if (!rect_is_plausible(target.work) || !scale_is_plausible(target.scale)) {
    return std::nullopt;
  }
  return target;
}

}  // namespace

void restore_window_layout(PlacementWindow& window, LayoutSaveState& state) {
  const auto layout = load_window_layout();
  if (!layout) {
    return;
  }
  const auto target = target_monitor(window, *layout);
  if (!target) {
    return;
  }
  const Rect fitted = fit_layout_to_monitor(*layout, target->work, target->scale);
  const auto current = window.normal_placement(*target);
  if (!current || !rect_is_plausible(current->normal)) {
    return;
  }
  window.set_decorations(layout->decorated);
  // Full screen comes last, over the normal place: the window is shown normally under it.
  const NormalPlacement placement{.normal = fitted,
                                  .maximized = layout->maximized && !layout->fullscreen};
  if (!window.set_placement(*target, placement)) {
    return;
  }
  state.seed(*layout);
  if (layout->fullscreen) {
    window.set_full_screen();
  }
}

void restore_and_arm_window_layout(PlacementWindow& window, LayoutSaveState& state) {
  restore_window_layout(window, state);
  state.arm_recording();
  if (!load_window_layout()) {
    record_window_layout_now(window, state);
  }
}

}  // namespace vellumo::core
