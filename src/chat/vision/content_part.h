#pragma once
// The parts of a chat message whose "content" is an array: text parts and image parts.
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

enum class ContentPartKind {
  text,   // "type" is "text" or "input_text"
  image,  // "type" is "image_url"
  other,  // any other type, a "type" that is not a string, or a part that is not an object
};

ContentPartKind content_part_kind(const nlohmann::json& part);

// The part's "text" when it is a string; null otherwise. The pointer lives as long as `part`.
const std::string* part_text(const nlohmann::json& part);

}  // namespace vellumo::chat
