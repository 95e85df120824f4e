/*
 * Chooses a monitor for a saved layout and computes the window's rectangle there. The two steps
 * are separate: the caller takes the index from the first, then passes that monitor's work area
 * and scale to the second. Arithmetic on coordinates is done in 64 bits and narrowed only once the
 * result lies inside the work area.
 */
#include "core/window_layout/window_layout_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vellumo::core {

namespace {

constexpr std::int64_t kMinWindowExtent = 64;
constexpr std::int64_t kTitleBarAllowance = 16;
constexpr double kSameScale = 0.001;

// Rounded half away from zero; saturating, and 0 for a not-a-number.
std::int64_t rounded(double value) {
  // Converting a double outside the 64-bit range is undefined, hence the clamp before the cast.
  // The limit also leaves room for the work area's 32-bit edge to be added afterwards.
  constexpr double kLimit = 9.2e18;  // just inside the 64-bit range
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(value, -kLimit, kLimit)));
}

std::int64_t width_of(const Rect& rect) { return std::int64_t{rect.right} - rect.left; }
std::int64_t height_of(const Rect& rect) { return std::int64_t{rect.bottom} - rect.top; }

bool stands_where_it_was(const Layout& layout, const Rect& work, double scale) {
  const Rect& normal = layout.normal;
  // The width of the horizontal overlap, negative when the two are apart. A work area of 0 to 1920
  // and a window from 1800 to 2600 overlap by 120, which is enough; a window starting at 1900
  // overlaps by 20 and is fitted anew.
  const std::int64_t across =
      std::int64_t{std::min(work.right, normal.right)} - std::max(work.left, normal.left);
  return work == layout.work && std::abs(scale - layout.scale) < kSameScale &&
         across >= kMinWindowExtent && std::int64_t{work.top} - kTitleBarAllowance <= normal.top &&
         std::int64_t{normal.top} <= std::int64_t{work.bottom} - kMinWindowExtent;
}

}  // namespace

std::optional<std::size_t> restore_monitor(const Layout& layout,
                                           std::span<const MonitorPlace> monitors,
                                           std::optional<std::size_t> primary) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].name == layout.monitor && monitors[i].origin == layout.monitor_origin) {
      return i;
    }
  }
  // Without this test a layout with no name would match a lone unnamed monitor, since two empty
  // optionals compare equal.
  if (layout.monitor) {
    const auto named = [&](const MonitorPlace& monitor) { return monitor.name == layout.monitor; };
    // Two monitors sharing the name settle nothing, so the choice falls through to the primary
    // one.
    if (std::count_if(monitors.begin(), monitors.end(), named) == 1) {
      return static_cast<std::size_t>(std::find_if(monitors.begin(), monitors.end(), named) -
                                      monitors.begin());
    }
  }
  if (primary && *primary < monitors.size()) {
    return primary;
  }
  if (!monitors.empty()) {
    return 0;
  }
  return std::nullopt;
}

Rect fit_layout_to_monitor(const Layout& layout, const Rect& work, double scale) {
  if (stands_where_it_was(layout, work, scale)) {
    return layout.normal;
  }
  const Rect& normal = layout.normal;
  const Rect& saved_work = layout.work;
  // Going from scale 1.0 to 1.5, a window 800 wide and 100 from the left of its work area becomes
  // 1200 wide and 150 from the left of the new one.
  const double ratio = scale / layout.scale;
  const std::int64_t width = std::clamp(rounded(static_cast<double>(width_of(normal)) * ratio),
                                        kMinWindowExtent, width_of(work));
  const std::int64_t height = std::clamp(rounded(static_cast<double>(height_of(normal)) * ratio),
                                         kMinWindowExtent, height_of(work));
  // The size is limited first, so the upper bound here never falls below the lower one, as
  // std::clamp requires.
  const std::int64_t left = std::clamp(
      work.left + rounded(static_cast<double>(std::int64_t{normal.left} - saved_work.left) * ratio),
      std::int64_t{work.left}, work.right - width);
  const std::int64_t top = std::clamp(
      work.top + rounded(static_cast<double>(std::int64_t{normal.top} - saved_work.top) * ratio),
      std::int64_t{work.top}, work.bottom - height);
  return Rect{.left = static_cast<std::int32_t>(left),
              .top = static_cast<std::int32_t>(top),
              .right = static_cast<std::int32_t>(left + width),
              .bottom = static_cast<std::int32_t>(top + height)};
}

}  // namespace vellumo::core
