/*
 * Looks for image parts in the run of same-role messages that ends at the current message.
 * turn_has_image_input finds that message by passing over closing time reminders, then walks
 * backwards until the role changes. A request whose shape cannot be read counts as having an
 * image, which keeps it from being routed.
 */
#include "decision/turn_has_image_input.h"

#include <cstddef>
#include <optional>
#include <string>

#include "agents/time_reminder.h"

namespace vellumo::decision {

namespace {

bool is_image_part(const nlohmann::json& part) {
  if (!part.is_object()) {
    return false;
  }
  const auto type = part.find("type");
  // The comparison is between JSON values, so a "type" that is not a string is simply unequal and
  // does not throw.
  const bool image_type =
      type != part.end() && (*type == "input_image" || *type == "image_url");
  return image_type || part.contains("image_url");
}

bool message_has_image(const nlohmann::json& message) {
  if (!message.is_object()) {
    return false;
  }
  const auto content = message.find("content");
  if (content == message.end() || !content->is_array()) {
    return false;
  }
  for (const auto& part : *content) {
    if (is_image_part(part)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> role_of(const nlohmann::json& message) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string()) {
    return std::nullopt;
  }
  return role->get<std::string>();
}

// The index of the last message that is not a time reminder; none when there is none.
std::optional<std::size_t> current_message_index(const nlohmann::json& messages) {
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (!agents::parse_time_reminder(messages[i - 1])) {
      return i - 1;
    }
  }
  return std::nullopt;
}

}  // namespace

bool turn_has_image_input(const nlohmann::json& request) {
  if (!request.is_object()) {
    return true;
  }
  const auto messages = request.find("messages");
  if (messages == request.end() || !messages->is_array()) {
    return true;
  }
  const auto current = current_message_index(*messages);
  if (!current) {
    return false;
  }
  const auto turn_role = role_of((*messages)[*current]);
  // A message without a string role compares unequal to both and ends here as well.
  if (turn_role != "user" && turn_role != "tool") {
    return false;
  }
  // With the roles user, assistant, user, user, indexes 3 and 2 are examined and 1 ends the walk,
  // so an image in message 0 does not count.
  for (std::size_t i = *current + 1; i > 0 && role_of((*messages)[i - 1]) == turn_role; --i) {
    if (message_has_image((*messages)[i - 1])) {
      return true;
    }
  }
  return false;
}

}  // namespace vellumo::decision
