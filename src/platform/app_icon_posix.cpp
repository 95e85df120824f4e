/*
 * Decodes the compiled-in PNG with libpng's simplified API in two steps, header first and pixels
 * second, and returns libpng's message if either fails.
 */
#include "platform/app_icon.h"

#include <png.h>

#include <cstring>

#include "platform/app_icon_png.h"

namespace vellumo::platform {

std::expected<RgbaImage, std::string> load_application_icon() {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  const auto fail = [&image](const char* what) {
    // The message lives inside image, so it is copied out before the release.
    std::string why = std::string(what) + ": " + image.message;
    png_image_free(&image);
    return std::unexpected(std::move(why));
  };
  if (png_image_begin_read_from_memory(&image, application_icon_png.data(),
                                       application_icon_png.size()) == 0) {
    return fail("Cannot read the icon's PNG");
  }
  // Must precede PNG_IMAGE_SIZE, which derives the byte count from it: 256 × 256 × 4 = 262144.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage icon{.width = static_cast<int>(image.width),
                 .height = static_cast<int>(image.height),
                 .pixels = std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, icon.pixels.data(), 0, nullptr) == 0) {
    return fail("Cannot decode the icon's PNG");
  }
  return icon;
}

}  // namespace vellumo::platform
