#pragma once
// Recording the main window's place: what the window and its monitor say becomes a Layout for
// the layout writer. Every failure is silent and records nothing.
#include "core/window_layout/layout_save_state.h"
#include "core/window_layout/placement_window.h"

namespace vellumo::core {

// Reads `window`'s place and saves it with `force` (LayoutSaveState::save()). Nothing happens
// before `state`'s recording is armed. A window that is hidden or minimized, or that cannot say,
// records nothing; a forced record then flushes the latest record instead, so the last move
// before the window was hidden still reaches the file. Nothing either, without a flush, when
// there is no current monitor, its work area is not plausible, or the normal placement is
// unavailable or not plausible.
//
// The record: the current monitor (name, origin, work area, scale); the window full screen,
// maximized and decorated as it says (a failed question: not full screen, not maximized,
// decorated), maximized also when its normal placement is shown maximized. Its rectangle:
//   - full screen: the latest record fitted to this monitor (fit_layout_to_monitor()), with
//     that record's maximized and decorated states, when it was taken on a monitor of the
//     same name; otherwise the normal placement's rectangle;
//   - maximized: the normal placement's rectangle;
//   - otherwise the window's rectangle when it is available and plausible, else the normal
//     placement's; not maximized.
// Main thread.
void record_window_layout(const PlacementWindow& window, bool force,
                          LayoutSaveState& state = layout_save_state());

// record_window_layout() forced: for the moments that must reach the file (the tray's hide and
// quit, the first record when no usable file exists).
void record_window_layout_now(const PlacementWindow& window,
                              LayoutSaveState& state = layout_save_state());

}  // namespace vellumo::core
