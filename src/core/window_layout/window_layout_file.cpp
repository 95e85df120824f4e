/*
 * Guards the stored window layout with range checks and moves it between memory and disk. Loading
 * runs from path to bytes to parsed record to plausibility check, and a failure at any step gives
 * no layout. Writing does not check the record, so callers test it first.
 */
#include "core/window_layout/window_layout_file.h"

#include <cmath>
#include <cstdint>

#include "base/json_write.h"
#include "core/settings/app_paths.h"
#include "core/settings/settings_io.h"

namespace vellumo::core {

namespace {

constexpr std::int64_t kCoordinateLimit = 1'000'000;
constexpr std::int64_t kMinExtent = 64;
constexpr std::int64_t kMaxExtent = 100'000;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 8.0;

bool coordinate_is_plausible(std::int32_t value) {
  return -kCoordinateLimit <= value && value <= kCoordinateLimit;
}

bool extent_is_plausible(std::int32_t low, std::int32_t high) {
  // A reversed rectangle gives a negative extent and fails the lower bound. With low 100, a high
  // of 163 gives 63 and is refused, while 164 gives 64 and passes.
  const std::int64_t extent = std::int64_t{high} - std::int64_t{low};
  return kMinExtent <= extent && extent <= kMaxExtent;
}

}  // namespace

bool rect_is_plausible(const Rect& rect) {
  return coordinate_is_plausible(rect.left) && coordinate_is_plausible(rect.top) &&
         coordinate_is_plausible(rect.right) && coordinate_is_plausible(rect.bottom) &&
         extent_is_plausible(rect.left, rect.right) && extent_is_plausible(rect.top, rect.bottom);
}

bool scale_is_plausible(double scale) {
  return std::isfinite(scale) && kMinScale <= scale && scale <= kMaxScale;
}

bool layout_is_plausible(const Layout& layout) {
  // The lower bound on the scale also keeps fit_layout_to_monitor() from dividing by zero.
  return layout.version == 1 && rect_is_plausible(layout.work) &&
         rect_is_plausible(layout.normal) && scale_is_plausible(layout.scale);
}

std::optional<Layout> load_window_layout() {
  const auto path = window_layout_path();
  if (!path) {
    return std::nullopt;
  }
  const auto bytes = read_settings_file(*path, kMaxWindowLayoutFileBytes);
  if (!bytes) {
    return std::nullopt;
  }
  auto layout = parse_layout(*bytes);
  if (!layout || !layout_is_plausible(*layout)) {
    return std::nullopt;
  }
  return *layout;
}

bool write_window_layout_file(const Layout& layout) {
  const auto path = window_layout_path();
  // The order matters: the folder must exist before the file is replaced in it, and the first
  // failure stops the rest.
  return path && create_parent_folder(*path) &&
         replace_file(*path, to_compact(layout_json(layout))).has_value();
}

}  // namespace vellumo::core
