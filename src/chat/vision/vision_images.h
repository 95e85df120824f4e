#pragma once
// The images of a chat request as the vision context step sees them: one entry per distinct
// image, with whether it belongs to a turn the assistant has already answered.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::chat {

// The most image parts one request may carry.
inline constexpr std::size_t kMaxRequestImageParts = 64;

struct VisionImage {
  std::string key;       // image_key() of the data URL
  nlohmann::json part;   // normalized_image_part() of the data URL
  bool historical = false;  // every occurrence lies in a turn already answered in text

  bool operator==(const VisionImage&) const = default;
};

// The images of `body`'s messages, in order of first appearance, one per key. An occurrence
// is historical when it lies before the last user message and an assistant message after it,
// up to that user message, answered in text (a string content that is not blank and no
// non-empty "tool_calls"); an image seen several times is historical only if every occurrence
// is. Errors, the first one found: "Chat messages required" ("messages" not an array);
// "Unsupported multimodal content part" (a part that is neither a text part with a string
// "text" nor an image part); the errors of parse_embedded_image_part(); "Image role is
// unsupported" (an image outside a "user", "tool" or "assistant" message); "Too many images
// in active request" (more than kMaxRequestImageParts image parts). Pure; holds one copy of
// each distinct data URL.
Result<std::vector<VisionImage>> collect_vision_images(const nlohmann::json& body);

}  // namespace vellumo::chat
