#pragma once
// Whether a chat request is a turn the cognitive router may ask about, and the summary of that
// turn: the state sent to the provider and the plain text that tools are ranked against. Reads
// the request body as the chat pipeline holds it and never changes it. Pure; any thread.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::decision {

// The summary of an eligible turn.
struct TurnContext {
  std::string state;        // at most 900 characters, the question's "state"
  std::string match_text;   // at most 900 characters, compared word by word with the tools
  bool agent_turn = false;  // the turn continues the agent's own work
};

// Whether the message's role is "tool" or "assistant".
bool is_agent_message(const nlohmann::json& message);

// Whether the closing run of "tool" messages answers exactly the tool calls of the assistant
// message before it: as many calls as results, distinct string call ids, the same set as the
// results' "tool_call_id" values.
bool tool_results_complete(std::span<const nlohmann::json> messages);

// The user message that states the task, searched back from the end over at most 128
// messages, time reminders passed over: the first whose text is not a continue reply, else the
// first user message met; none without any.
const nlohmann::json* find_task_message(std::span<const nlohmann::json> messages);

// The turn's summary, or the skip code that keeps the router from asking about it (in this
// order: "EXPLICIT_TOOL_CHOICE", "NO_MESSAGES", "UNSUPPORTED_POLICY_FORMAT", "NO_MESSAGES" for
// time reminders only, "UNSUPPORTED_TURN", "PENDING_TOOL_CALLS", "EMPTY_TEXT",
// "EMPTY_AGENT_CONTEXT"). The codes are constant texts.
std::expected<TurnContext, std::string_view> router_turn_context(const nlohmann::json& request);

}  // namespace vellumo::decision
