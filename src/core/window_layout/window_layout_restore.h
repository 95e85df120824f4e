#pragma once
// Putting the main window back where window-layout.json says, at start-up. Every failure is
// silent and leaves the window where the shell put it.
#include "core/window_layout/layout_save_state.h"
#include "core/window_layout/placement_window.h"

namespace vellumo::core {

// Applies the stored layout (load_window_layout()) to `window`: on the monitor that
// restore_monitor() chooses among all monitors (the primary one counted only when it is one
// of them), its rectangle fitted there (fit_layout_to_monitor()), with its decorations, shown
// maximized when it was maximized and not full screen, then made full screen when it was.
// Nothing happens without a usable file, without monitors, when the chosen monitor's work area
// or scale is not plausible, or when the window's normal placement is unavailable or not
// plausible. Once the window has its place, the loaded record seeds `state`, so an unchanged
// window is not written again; a failed placement seeds nothing and skips full screen. Failed
// decoration and full-screen changes are ignored. Main thread.
void restore_window_layout(PlacementWindow& window, LayoutSaveState& state = layout_save_state());

// The start-up sequence: restore_window_layout(), then arms the recording, and when the file
// holds no usable layout, records the window's place at once (record_window_layout_now()).
// Called once, by the setup hook. Main thread.
void restore_and_arm_window_layout(PlacementWindow& window,
                                   LayoutSaveState& state = layout_save_state());

}  // namespace vellumo::core
