#pragma once
// window-layout.json: the main window's place between runs. The plausibility rule every record
// passes before it is stored or used, the loader and the writer. Every failure here is silent:
// the user could do nothing about it, and the window simply opens where the shell puts it.
#include <cstddef>
#include <optional>

#include "core/window_layout/window_layout_record.h"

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

// Replaces window-layout.json durably with `layout` as compact JSON in declared key order,
// creating its folder when missing. False when LOCALAPPDATA is not set, or the folder or the
// file cannot be written; the durable replace then leaves the old file as it was and no
// temporary file behind. Blocking; one writer at a time (the caller's lock serialises them).
bool write_window_layout_file(const Layout& layout);

}  // namespace vellumo::core
