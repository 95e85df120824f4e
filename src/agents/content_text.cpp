/*
 * Flattens message content to text by its JSON type; objects, numbers, booleans and null all take
 * the last branch.
 */
#include "agents/content_text.h"

#include "agents/text_pieces.h"
#include "base/json_write.h"

namespace vellumo::agents {

std::string content_to_text(const nlohmann::json& content) {
  if (content.is_string()) {
    return content.get<std::string>();
  }
  if (content.is_array()) {
    return join_texts(collect_text_parts(content), "\n");
  }
  return to_compact(content);
}

}  // namespace vellumo::agents
