#pragma once
// The application's own icon, read from the executable.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vellumo::platform {

// An image as RGBA pixels: rows from top to bottom, four bytes per pixel (red, green, blue,
// alpha; not premultiplied).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// The application's icon as RGBA pixels. Windows: icon group 32512 of the executable's own
// resources, at the system's icon size (the metrics SM_CXICON and SM_CYICON, 32 for either one
// below 1). Elsewhere: the PNG artwork compiled into the program, at its own size (256 × 256).
// Error: the system's or the decoder's reason, e.g. when the executable carries no such icon.
// Any thread.
std::expected<RgbaImage, std::string> load_application_icon();

}  // namespace vellumo::platform
