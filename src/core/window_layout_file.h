#pragma once
// window-layout.json: the main window's place between runs. The plausibility rule every record
// passes before it is stored or used, the loader and the writer. Every failure here is silent:
// the user could do nothing about it, and the window simply opens where the shell puts it.
#include <cstddef>
#include <optional>

#include "core/window_layout_record.h"

namespace vellumo::core {

// A larger window-layout.json is not read at all.
inline constexpr std::size_t kMaxWindowLayoutFileBytes = 16 * 1024;

// Each coordinate lies in -1,000,000..1,000,000, and width and height (computed in 64 bits) in
// 64..100,000.
bool rect_is_plausible(const Rect& rect);

// A finite scale factor in 0.5..8.
bool scale_is_plausible(double scale);

// Version 1, plausible "work" and "normal" rectangles, and a plausible scale.
bool layout_is_plausible(const Layout& layout);

// The stored layout; none without LOCALAPPDATA, or when the file is missing, larger than
// kMaxWindowLayoutFileBytes, unreadable, not a Layout (parse_layout()) or not plausible.
std::optional<Layout> load_window_layout();

// Writes window-layout.json and remembers the record the file holds, so an unchanged place is
// never written again. Not thread-safe: the shell uses it on the main thread only.
class WindowLayoutWriter {
 public:
  // Notes that the file holds `layout` already (the restore has just loaded it).
  void mark_saved(const Layout& layout);

  // Replaces the file durably with `layout` as compact JSON in declared key order, creating
  // its folder when missing. Writes nothing when the record is not plausible, equals the one
  // the file holds, or LOCALAPPDATA is not set. A failed write leaves the file as it was, and
  // the next save of any record tries again.
  void save(const Layout& layout);

 private:
  std::optional<Layout> saved_;  // what the file holds, as far as this process knows
};

}  // namespace vellumo::core
