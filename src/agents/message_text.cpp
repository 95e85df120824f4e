#include "agents/message_text.h"

#include <algorithm>

#include "agents/chat_role.h"
#include "agents/text_pieces.h"

namespace vellumo::agents {

namespace {

bool is_plain_text_part(const nlohmann::json& part) {
  const auto type = string_member(part, "type");
  return (type == "text" || type == "input_text") && string_member(part, "text");
}

}  // namespace

std::optional<std::string> message_text(const nlohmann::json& message) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto content = message.find("content");
  if (content == message.end()) {
    return std::nullopt;
  }
  if (content->is_string()) {
    return content->get<std::string>();
  }
  if (content->is_array() && std::ranges::all_of(*content, is_plain_text_part)) {
    return join_texts(collect_text_parts(*content), "\n");
  }
  return std::nullopt;
}

}  // namespace vellumo::agents
