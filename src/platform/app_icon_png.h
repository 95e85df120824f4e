#pragma once
// The application icon's artwork as a PNG file, compiled into the program (resources/vellumo.png).
#include <cstdint>
#include <span>

namespace vellumo::platform {

extern const std::span<const std::uint8_t> application_icon_png;

}  // namespace vellumo::platform
