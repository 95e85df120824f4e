#include "platform/window_placement_win32.h"

#include <limits>

namespace vellumo::platform::win32 {

namespace {

// The length the structure's users must set; 44 bytes on every Windows.
static_assert(sizeof(WINDOWPLACEMENT) == 44);

bool fits_long(std::int64_t value) {
  return std::numeric_limits<LONG>::min() <= value && value <= std::numeric_limits<LONG>::max();
}

// `rect` moved by (dx, dy); none when an edge leaves the range of a LONG.
std::optional<RECT> moved(const RECT& rect, std::int64_t dx, std::int64_t dy) {
  const std::int64_t edges[] = {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
  for (const std::int64_t edge : edges) {
    if (!fits_long(edge)) return std::nullopt;
  }
  return RECT{.left = static_cast<LONG>(edges[0]),
              .top = static_cast<LONG>(edges[1]),
              .right = static_cast<LONG>(edges[2]),
              .bottom = static_cast<LONG>(edges[3])};
}

std::optional<WINDOWPLACEMENT> placement_of(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(window, &placement) == 0) return std::nullopt;
  return placement;
}

}  // namespace

std::optional<NormalPlacement> window_placement_of(HWND window, WorkspaceOffset offset) {
  const auto placement = placement_of(window);
  if (!placement) return std::nullopt;
  const auto normal = moved(placement->rcNormalPosition, offset.x, offset.y);
  if (!normal) return std::nullopt;
  return NormalPlacement{.normal = *normal, .maximized = placement->showCmd == SW_SHOWMAXIMIZED};
}

bool set_window_placement(HWND window, WorkspaceOffset offset, const NormalPlacement& placement) {
  auto wanted = placement_of(window);
  const auto normal = moved(placement.normal, -offset.x, -offset.y);
  if (!wanted || !normal) return false;
  wanted->flags = 0;
  wanted->showCmd = placement.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  wanted->ptMaxPosition = POINT{.x = -1, .y = -1};
  wanted->rcNormalPosition = *normal;
  return SetWindowPlacement(window, &*wanted) != 0;
}

std::optional<RECT> window_rect_of(HWND window) {
  RECT rect{};
  if (GetWindowRect(window, &rect) == 0) return std::nullopt;
  return rect;
}

}  // namespace vellumo::platform::win32
