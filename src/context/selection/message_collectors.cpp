/*
 * Gives the selection code views into a request's message array and checks that the array can be
 * grouped. The accessors and collectors copy no message, so what they return is usable only while
 * the request's array stays alive and is not resized. The collectors walk backwards from the
 * newest message and stop at the first one that does not belong to the run.
 */
#include "context/selection/message_collectors.h"

#include "agents/message_text.h"
#include "agents/time_reminder.h"
#include "context/selection/message_groups.h"

namespace vellumo::context {

std::span<const nlohmann::json> request_messages(const nlohmann::json& request) {
  const auto messages = request.is_object() ? request.find("messages") : request.end();
  if (messages == request.end() || !messages->is_array()) return {};
  return messages->get_ref<const nlohmann::json::array_t&>();
}

nlohmann::json::array_t* mutable_request_messages(nlohmann::json& request) {
  const auto messages = request.is_object() ? request.find("messages") : request.end();
  if (messages == request.end() || !messages->is_array()) return nullptr;
  return &messages->get_ref<nlohmann::json::array_t&>();
}

std::vector<std::reference_wrapper<const nlohmann::json>> collect_trailing_tool_messages(
    std::span<const nlohmann::json> messages) {
  std::vector<std::reference_wrapper<const nlohmann::json>> tools;
  for (auto at = messages.rbegin(); at != messages.rend(); ++at) {
    if (!agents::has_role(*at, "tool")) break;
    tools.emplace_back(*at);
  }
  return tools;
}

std::vector<std::reference_wrapper<const nlohmann::json>> collect_trailing_agent_messages(
    std::span<const nlohmann::json> messages, std::size_t examined, std::size_t taken) {
  std::vector<std::reference_wrapper<const nlohmann::json>> agent;
  // The count drops in the loop header, so a skipped reminder also uses up `examined`. With
  // `examined` 2 and an ending of assistant, reminder, tool, only the tool message is taken.
  for (auto at = messages.rbegin(); at != messages.rend() && examined > 0 && agent.size() < taken;
       ++at, --examined) {
    // Tested before the role, so a message that parses as a reminder never ends the walk, whatever
    // its role.
    if (agents::parse_time_reminder(*at)) continue;
    if (agents::has_role(*at, "user") || agents::is_instruction_message(*at)) break;
    agent.emplace_back(*at);
  }
  return agent;
}

bool string_sets_equal(const std::set<std::string>& first, const std::set<std::string>& second) {
  return first == second;
}

std::expected<void, ContextBudgetError> validate_message_structure(const nlohmann::json& body) {
  const auto messages = body.is_object() ? body.find("messages") : body.end();
  // The empty array is refused here because normalize_tool_messages accepts it and returns no
  // groups.
  if (messages == body.end() || !messages->is_array() || messages->empty()) {
    return std::unexpected(ContextBudgetError::of(ContextBudgetError::Kind::UnsupportedMessage));
  }
  const auto groups = normalize_tool_messages(messages->get_ref<const nlohmann::json::array_t&>());
  if (!groups) return std::unexpected(groups.error());
  return {};
}

}  // namespace vellumo::context
