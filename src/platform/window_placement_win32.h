#pragma once
// A native window's normal place, through WINDOWPLACEMENT. Windows keeps the normal rectangle
// in workspace coordinates, relative to the work area of the window's monitor; the callers of
// these functions, as the rest of the system, speak screen coordinates:
//   screen = workspace + offset, offset = the work area's top-left corner less the monitor's.
#include <cstdint>
#include <optional>

#include <windows.h>

namespace vellumo::platform::win32 {

// The offset of one monitor, screen less workspace coordinates (may be 0, 0).
struct WorkspaceOffset {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// A window's normal place in screen coordinates.
struct NormalPlacement {
  RECT normal{};           // the window's rectangle, frame included, when shown normally
  bool maximized = false;  // shown maximized (showCmd SW_SHOWMAXIMIZED) over that rectangle
};

// GetWindowPlacement (length 44), its normal rectangle moved to screen coordinates by
// `offset`. None when the call fails or the moved rectangle leaves the 32-bit range.
std::optional<NormalPlacement> window_placement_of(HWND window, WorkspaceOffset offset);

// Gives `window` the normal rectangle `placement.normal` (screen coordinates, moved to workspace
// coordinates by `offset`) and shows it maximized (SW_SHOWMAXIMIZED) or normally (SW_SHOWNORMAL):
// the placement GetWindowPlacement answers, with flags 0, no maximized position (-1, -1) and
// its minimized position kept, set with SetWindowPlacement. False when either call fails or the
// moved rectangle leaves the 32-bit range.
bool set_window_placement(HWND window, WorkspaceOffset offset, const NormalPlacement& placement);

// GetWindowRect: the window's rectangle as it stands, frame included, in screen coordinates.
// None when the call fails.
std::optional<RECT> window_rect_of(HWND window);

}  // namespace vellumo::platform::win32
