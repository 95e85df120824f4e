/*
 * Sorts a message part by its "type" and hands out its text without a copy, checking the kind of a
 * JSON value before taking a reference to it, since get_ref() throws on a mismatch.
 */
#include "chat/vision/content_part.h"

namespace vellumo::chat {

ContentPartKind content_part_kind(const nlohmann::json& part) {
  if (!part.is_object()) {
    return ContentPartKind::other;
  }
  const auto type = part.find("type");
  if (type == part.end() || !type->is_string()) {
    return ContentPartKind::other;
  }
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "text" || name == "input_text") {
    return ContentPartKind::text;
  }
  return name == "image_url" ? ContentPartKind::image : ContentPartKind::other;
}

// Doesn't look at "type": PartProjector::project() asks content_part_kind() first. An empty string
// still gives a non-null pointer.
const std::string* part_text(const nlohmann::json& part) {
  if (!part.is_object()) {
    return nullptr;
  }
  const auto text = part.find("text");
  return text != part.end() && text->is_string() ? &text->get_ref<const std::string&>() : nullptr;
}

}  // namespace vellumo::chat
