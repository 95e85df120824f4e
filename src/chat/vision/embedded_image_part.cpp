/*
 * Takes an image part down to a checked view of its data URL, from which the key, the short id and
 * a rebuilt part are derived.
 */
#include "chat/vision/embedded_image_part.h"

#include <optional>

#include "base/hashing.h"
#include "chat/vision/content_part.h"
#include "chat/vision/inline_image_url.h"

namespace vellumo::chat {

namespace {

constexpr std::size_t kImageIdChars = 16;

}  // namespace

Result<std::string_view> parse_embedded_image_part(const nlohmann::json& part) {
  if (content_part_kind(part) != ContentPartKind::image) {
    return fail("Unsupported image content; use embedded image_url");
  }
  const std::optional<std::string_view> url = image_part_url(part);
  if (!url) {
    return fail("Invalid image_url");
  }
  // A remote URL that happens to contain a comma gets past this test and is refused below, because
  // the text before the comma is not an accepted header.
  if (url->find(',') == std::string_view::npos) {
    return fail("Only embedded images are supported");
  }
  // The size is checked before the payload is scanned.
  if (url->size() > kMaxEmbeddedImageUrlBytes ||
      inline_image_shape(*url) != InlineImageShape::accepted) {
    return fail("Invalid or oversized embedded image; remote image URLs are not fetched");
  }
  return *url;
}

// The header is hashed too, so the same payload sent as PNG and as JPEG gives two keys.
std::string image_key(std::string_view data_url) { return sha256_hex(data_url); }

// A view into `key`, so the key must outlive the id.
std::string_view image_id(std::string_view key) { return key.substr(0, kImageIdChars); }

// The inner double braces make {"url": ...} an object; single braces would make a two-element
// array.
nlohmann::json normalized_image_part(std::string_view data_url) {
  return {{"type", "image_url"}, {"image_url", {{"url", data_url}}}};
}

}  // namespace vellumo::chat
