#pragma once
// Putting a saved window layout back on the monitors present now: which monitor it goes to,
// and where on that monitor the window's rectangle lands.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/window_layout/window_layout_record.h"

namespace vellumo::core {

// A monitor as the shell reports it, in physical screen pixels.
struct MonitorPlace {
  std::optional<std::string> name;  // none when the shell reports no name
  ScreenPoint origin;               // the monitor's top-left corner
  Rect work;                        // its work area
  double scale = 1.0;               // its scale factor

  bool operator==(const MonitorPlace&) const = default;
};

// The monitor to restore `layout` on, as an index into `monitors`, by the first rule that
// yields one: the first monitor with the layout's name (both none, or the same text) and
// origin; the monitor with the layout's name when exactly one has it; `primary`; the first
// monitor. None when `monitors` is empty.
std::optional<std::size_t> restore_monitor(const Layout& layout,
                                           std::span<const MonitorPlace> monitors,
                                           std::optional<std::size_t> primary);

// The window's screen rectangle on a monitor with the work area `work` and the scale factor
// `scale`. The saved normal rectangle itself while it still stands where it was: the same
// work area, a scale within 0.001 of the saved one, at least 64 pixels of it across inside the
// work area, and its top at most 16 pixels above the work area and at least 64 above its
// bottom. Otherwise its size and its offset from the work area's top-left corner are scaled by
// scale / layout.scale (rounded half away from zero) and it is moved fully inside the work
// area, no larger than it and at least 64 × 64.
// REQUIRES: `work` at least 64 × 64; layout.scale > 0.
Rect fit_layout_to_monitor(const Layout& layout, const Rect& work, double scale);

}  // namespace vellumo::core
