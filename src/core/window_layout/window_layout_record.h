#pragma once
// The records of window-layout.json: where the main window was, on which monitor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::core {

// A rectangle in physical screen pixels; right and bottom are exclusive edges. JSON keys in
// this order: "left", "top", "right", "bottom".
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool operator==(const Rect&) const = default;
};

// A monitor's top-left corner in virtual-screen pixels; JSON [x, y].
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const ScreenPoint&) const = default;
};

// One snapshot of the main window's place. JSON keys in this order: "version", "monitor",
// "monitor_origin", "work", "normal", "scale", "maximized", "fullscreen", "decorated".
struct Layout {
  std::uint32_t version = 1;
  std::optional<std::string> monitor;  // the monitor's name; null when the shell reports none
  ScreenPoint monitor_origin;
  Rect work;           // the monitor's work area
  Rect normal;         // the window's normal rectangle
  double scale = 1.0;  // the monitor's scale factor
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;

  bool operator==(const Layout&) const = default;
};

// The record in declared order; "scale" keeps a fraction part for whole values (1.0).
nlohmann::ordered_json rect_json(const Rect& rect);
nlohmann::ordered_json layout_json(const Layout& layout);

// Reads a Rect: four signed 32-bit integers, each required; unknown keys ignored. Errors,
// "struct Rect: <problem>": a missing field, a wrong type or range, a wrong shape.
Result<Rect> read_rect(const nlohmann::json& value);

// Reads a Layout from the file's text: every key required except "monitor" (missing or null:
// no name), unknown keys ignored, a key given twice refused, "monitor_origin" an array of
// exactly two signed 32-bit integers. Errors, "struct Layout: <problem>"; a rectangle's own
// problem reads "struct Layout: field \"work\": struct Rect: <problem>". Plausibility is the
// caller's check.
Result<Layout> parse_layout(std::string_view text);

}  // namespace vellumo::core
