/*
 * Counts image parts by their shape alone: each message's content array is run through
 * is_image_part, while text contents and messages that are not objects add nothing.
 */
#include "context/counting/image_parts.h"

#include <algorithm>

#include "base/saturating.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

bool is_image_part(const nlohmann::json& part) {
  if (!part.is_object()) return false;
  const auto type = part.find("type");
  if (type != part.end() && type->is_string()) {
    const auto& name = type->get_ref<const std::string&>();
    if (name == "image_url" || name == "input_image") return true;
  }
  // Also reached when "type" is absent, not a string or some other name, so {"type": "text",
  // "image_url": null} still counts as an image: only the member's presence matters.
  return part.contains("image_url");
}

std::uint64_t count_image_parts(std::uint64_t start, std::span<const nlohmann::json> messages) {
  std::uint64_t count = start;
  for (const auto& message : messages) {
    if (!message.is_object()) continue;
    const auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    count = saturating_add(
        count, static_cast<std::uint64_t>(std::ranges::count_if(*content, is_image_part)));
  }
  return count;
}

std::uint64_t count_request_images(const nlohmann::json& request) {
  return count_image_parts(0, request_messages(request));
}

}  // namespace vellumo::context
