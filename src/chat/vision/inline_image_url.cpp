/*
 * Finds the URL in an image part and judges, from its text alone, whether it is an accepted base64
 * data URL; both work on views into the caller's string.
 */
#include "chat/vision/inline_image_url.h"

#include <algorithm>
#include <array>
#include <string>

namespace vellumo::chat {

namespace {

constexpr std::array<std::string_view, 5> kAcceptedHeaders = {
    "data:image/png;base64", "data:image/gif;base64", "data:image/bmp;base64",
    "data:image/jpeg;base64", "data:image/webp;base64"};

// Explicit ranges keep the test independent of the locale. The URL-safe base64 characters "-" and
// "_" do not pass.
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

std::optional<std::string_view> string_member(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) {
    return std::nullopt;
  }
  return std::string_view(member->get_ref<const std::string&>());
}

}  // namespace

InlineImageShape inline_image_shape(std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) {
    return InlineImageShape::not_embedded;
  }
  const std::string_view header = url.substr(0, comma);
  // Split at the first comma: in "data:image/png;base64,iVBO" it is at index 21, leaving "iVBO". A
  // comma in last place gives an empty payload, and a second comma stays in the payload and fails
  // the character test.
  const std::string_view payload = url.substr(comma + 1);
  const bool accepted = std::ranges::find(kAcceptedHeaders, header) != kAcceptedHeaders.end() &&
                        !payload.empty() && std::ranges::all_of(payload, is_base64_char);
  return accepted ? InlineImageShape::accepted : InlineImageShape::unsupported;
}

std::optional<std::string_view> image_part_url(const nlohmann::json& part) {
  if (!part.is_object()) {
    return std::nullopt;
  }
  const auto image_url = part.find("image_url");
  if (image_url == part.end()) {
    return std::nullopt;
  }
  if (image_url->is_object()) {
    if (auto url = string_member(*image_url, "url")) {
      return url;
    }
  }
  // Also reached when "image_url" is an object without a string "url"; the member is then no
  // string either, so the result is none.
  return string_member(part, "image_url");
}

}  // namespace vellumo::chat
