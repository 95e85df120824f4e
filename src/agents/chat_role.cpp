/*
 * Reads text members of JSON messages without throwing on odd shapes; the role helpers all rest on
 * string_member.
 */
#include "agents/chat_role.h"

#include <string>

namespace vellumo::agents {

std::optional<std::string_view> string_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto member = value.find(name);
  if (member == value.end() || !member->is_string()) {
    return std::nullopt;
  }
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<std::string_view> message_role(const nlohmann::json& message) {
  return string_member(message, "role");
}

bool has_role(const nlohmann::json& message, std::string_view role) {
  // An empty optional never equals a string_view, so a message without a string role gives false
  // even for an empty `role`.
  return message_role(message) == role;
}

bool is_instruction_message(const nlohmann::json& message) {
  return has_role(message, "system") || has_role(message, "developer");
}

}  // namespace vellumo::agents
