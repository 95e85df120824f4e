#pragma once
// Reading one image part of a chat message for the vision steps, and the key that names an
// image across the messages of a request. Pure; any thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::chat {

// The data URL of an image part. Errors, in this order: "Unsupported image content; use
// embedded image_url" (type not "image_url"), "Invalid image_url" (no URL, see
// image_part_url()), "Only embedded images are supported" (no comma), "Invalid or oversized
// embedded image; remote image URLs are not fetched" (URL over kMaxEmbeddedImageUrlBytes,
// checked first, or not an accepted inline image). The view lives as long as `part`.
Result<std::string_view> parse_embedded_image_part(const nlohmann::json& part);

// The image key: the SHA-256 of the whole data URL as 64 lower-case hex digits.
std::string image_key(std::string_view data_url);

// The image id shown in placeholders: the first 16 characters of the key.
std::string_view image_id(std::string_view key);

// {"type":"image_url","image_url":{"url":<data_url>}}, without any other member a client's
// part had.
nlohmann::json normalized_image_part(std::string_view data_url);

}  // namespace vellumo::chat
