#pragma once
// Reading the role and other text members of an OpenAI-style chat message.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// The member `name` of `value` when `value` is an object whose `name` is a string; none
// otherwise. The view points into `value`.
std::optional<std::string_view> string_member(const nlohmann::json& value, std::string_view name);

// The message's "role" when it is a string; none otherwise.
std::optional<std::string_view> message_role(const nlohmann::json& message);

// Whether the message's role is a string equal to `role`.
bool has_role(const nlohmann::json& message, std::string_view role);

// Whether the message's role is "system" or "developer": the messages that carry instructions.
bool is_instruction_message(const nlohmann::json& message);

}  // namespace vellumo::agents
