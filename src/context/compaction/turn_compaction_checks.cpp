/*
 * Classifies message content by the "type" of its parts and compares the images of two requests.
 * Content that is not an array has no parts here, so plain strings pass the text tests and add no
 * images.
 */
#include "context/compaction/turn_compaction_checks.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/message_text.h"
#include "context/counting/image_parts.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

bool is_text_part(const json& part) {
  const auto type = agents::string_member(part, "type");
  return type == std::optional<std::string_view>("text") ||
         type == std::optional<std::string_view>("input_text");
}

// The pointer refers into `message` and is valid only as long as it; null stands for string, null
// or missing content.
const json* array_content(const json& message) {
  if (!message.is_object()) return nullptr;
  const auto content = message.find("content");
  return content != message.end() && content->is_array() ? &*content : nullptr;
}

std::vector<json> image_parts(const json& request) {
  std::vector<json> images;
  const auto messages = request.is_object() ? request.find("messages") : request.end();
  if (messages == request.end() || !messages->is_array()) return images;
  for (const json& message : *messages) {
    const json* content = array_content(message);
    if (content == nullptr) continue;
    std::ranges::copy_if(*content, std::back_inserter(images), is_image_part);
  }
  return images;
}

}  // namespace

bool has_non_text_part(const json& message) {
  const json* content = array_content(message);
  // An empty array has no offending part, so the answer is false for it.
  return content != nullptr && !std::ranges::all_of(*content, is_text_part);
}

bool is_plain_text_range(std::span<const json> messages) {
  // An empty range passes.
  return std::ranges::none_of(messages, [](const json& message) {
    return agents::is_instruction_message(message) || has_non_text_part(message);
  });
}

// Message borders are lost in the flat lists: images A and B in one message equal A and B in two,
// but B before A differs.
bool same_image_parts(const json& a, const json& b) { return image_parts(a) == image_parts(b); }

}  // namespace vellumo::context
