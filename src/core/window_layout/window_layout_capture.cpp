#include "core/window_layout/window_layout_capture.h"

#include "core/window_layout/window_layout_file.h"
#include "core/window_layout/window_layout_fit.h"

namespace vellumo::core {

namespace {

// What the window says of itself, failed questions counted as their defaults.
struct WindowStates {
  bool fullscreen = false;
  bool maximized = false;
  bool decorated = true;
};

WindowStates states_of(const PlacementWindow& window) {
  return WindowStates{.fullscreen = window.is_full_screen().value_or(false),
                      .maximized = window.is_maximized().value_or(false),
                      .decorated = window.is_decorated().value_or(true)};
}

// The window's place on `monitor`, saved with `force`.
void capture_window_placement(const PlacementWindow& window, const MonitorPlace& monitor,
                              WindowStates states, bool force, LayoutSaveState& state) {
  const Rect& work = monitor.work;
  if (!rect_is_plausible(work)) {
    return;
  }
  const auto placement = window.normal_placement(monitor);
  if (!placement || !rect_is_plausible(placement->normal)) {
    return;
  }
  Rect normal = placement->normal;
  bool maximized = states.maximized || placement->maximized;
  bool decorated = states.decorated;
  if (states.fullscreen) {
    // Full screen covers the normal place: the last record taken on this monitor keeps it.
    if (const auto latest = state.latest(); latest && latest->monitor == monitor.name) {
      normal = fit_layout_to_monitor(*latest, work, monitor.scale);
      maximized = latest->maximized;
      decorated = latest->decorated;
    }
  } else if (!maximized) {
    if (const auto rect = window.window_rect(); rect && rect_is_plausible(*rect)) {
      normal = *rect;
    }
  }
  state.save(Layout{.version = 1,
                    .monitor = monitor.name,
                    .monitor_origin = monitor.origin,
                    .work = work,
                    .normal = normal,
                    .scale = monitor.scale,
                    .maximized = maximized,
                    .fullscreen = states.fullscreen,
                    .decorated = decorated},
             force);
}

}  // namespace

void record_window_layout(const PlacementWindow& window, bool force, LayoutSaveState& state) {
  if (!state.recording_armed()) {
    return;
  }
  // A failed question counts as hidden or minimized: nothing of the window is recorded.
  if (!window.is_visible().value_or(false) || window.is_minimized().value_or(true)) {
    if (force) {
      state.flush();
    }
    return;
  }
  const auto monitor = window.current_monitor();
  if (!monitor) {
    return;
  }
  capture_window_placement(window, *monitor, states_of(window), force, state);
}

void record_window_layout_now(const PlacementWindow& window, LayoutSaveState& state) {
  record_window_layout(window, true, state);
}

}  // namespace vellumo::core
