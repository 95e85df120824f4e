#pragma once
// Images embedded in a request as base64 data URLs, the only images the gateway accepts: it
// never fetches a remote image. The payload is checked character by character but never
// decoded. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The largest embedded image URL accepted, in bytes of the whole URL (14 MiB).
inline constexpr std::size_t kMaxEmbeddedImageUrlBytes = 0xE00000;

enum class InlineImageShape {
  not_embedded,  // no comma: a remote URL, not a data URL
  unsupported,   // not one of the accepted headers, an empty payload or a non-base64 byte
  accepted,
};

// Whether `url` is "<header>,<payload>" with the header exactly one of
// "data:image/{png,gif,bmp,jpeg,webp};base64" and a non-empty payload of ASCII letters,
// digits, "+", "/" and "=". Scans the URL once; no size limit of its own.
InlineImageShape inline_image_shape(std::string_view url);

// The URL of an image part: the string at "/image_url/url", else "image_url" itself when it
// is a string; none otherwise. The view lives as long as `part`.
std::optional<std::string_view> image_part_url(const nlohmann::json& part);

}  // namespace vellumo::chat
