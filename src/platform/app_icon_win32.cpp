/*
 * Loads the executable's icon at the system size, reads its colour and mask bitmaps through GDI as
 * 32-bit pixels, and merges them into one RGBA image. The bitmaps and the icon handle are released
 * here once their pixels have been copied, so the caller receives plain memory only.
 */
#include "platform/app_icon.h"

#include <windows.h>

#include <utility>

#include "platform/system_error_win32.h"

namespace vellumo::platform {

namespace {

constexpr WORD kApplicationIconGroup = 32512;
constexpr int kFallbackIconSize = 32;

int system_icon_metric(int index) {
  const int size = GetSystemMetrics(index);
  // GetSystemMetrics reports failure as 0, and the pixel buffers need a real size.
  return size < 1 ? kFallbackIconSize : size;
}

// The pixels of `bitmap` as 32-bit top-down BGRA rows of `width` × `height`; empty on failure.
std::vector<std::uint8_t> bitmap_pixels(HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks GDI for top-down rows; a positive one would deliver the image upside
  // down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != height) pixels.clear();
  return pixels;
}

// The icon's pixels as RGBA. An icon without an alpha channel (a palette image like ours) gets
// its transparency from the mask: a set mask bit is a transparent pixel.
std::expected<RgbaImage, std::string> rgba_of(HICON icon, int width, int height) {
  ICONINFO parts{};
  if (GetIconInfo(icon, &parts) == 0) return std::unexpected(win32::last_error_text("GetIconInfo"));
  std::vector<std::uint8_t> color = bitmap_pixels(parts.hbmColor, width, height);
  const std::vector<std::uint8_t> mask = bitmap_pixels(parts.hbmMask, width, height);
  // GetIconInfo hands out bitmap copies that the caller owns, so both go before the returns below.
  DeleteObject(parts.hbmColor);
  DeleteObject(parts.hbmMask);
  if (color.empty() || mask.empty()) {
    return std::unexpected("Cannot read the icon's pixels");
  }
  bool any_alpha = false;
  for (std::size_t i = 3; i < color.size(); i += 4) any_alpha = any_alpha || color[i] != 0;
  RgbaImage image{.width = width, .height = height, .pixels = std::move(color)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    std::swap(image.pixels[i], image.pixels[i + 2]);
    // The mask was read as 32-bit too, so i addresses the same pixel in both: a set bit reads as
    // white, 255, and gives alpha 0, while a clear one reads as 0 and gives 255.
    if (!any_alpha) image.pixels[i + 3] = mask[i] != 0 ? 0 : 255;
  }
  return image;
}

}  // namespace

std::expected<RgbaImage, std::string> load_application_icon() {
  const int width = system_icon_metric(SM_CXICON);
  const int height = system_icon_metric(SM_CYICON);
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconGroup),
                           IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (icon == nullptr) return std::unexpected(win32::last_error_text("LoadImageW"));
  auto image = rgba_of(static_cast<HICON>(icon), width, height);
  DestroyIcon(static_cast<HICON>(icon));
  return image;
}

}  // namespace vellumo::platform
