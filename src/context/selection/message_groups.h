#pragma once
// Message groups: the units of eviction of a chat request's "messages", with the check that
// tool calls and tool results pair up.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "context/counting/context_budget_error.h"

namespace vellumo::context {

struct MessageGroup {
  std::vector<std::uint64_t>
      indices;          // positions in "messages", ascending, consecutive, never empty
  bool pinned = false;  // the group must stay in the window
  bool operator==(const MessageGroup&) const = default;
};

using MessageGroups = std::expected<std::vector<MessageGroup>, ContextBudgetError>;

// Cuts `messages` into groups in one pass: a "system" or "developer" message joins and pins
// the last group (or starts a pinned one), a "user" message starts a group, "assistant" and
// "tool" messages join the last one. Every tool call id is unique in the conversation and
// answered by one "tool" message before the next non-tool message. Afterwards every group that
// does not end with an assistant answer without tool calls is pinned. Errors:
// UnsupportedMessage (a role that is not a string or not one of the five, an assistant or tool
// message before any group, an assistant "function_call"), InvalidToolChain (a message while
// calls are pending, an unknown or answered call id, a call without a non-empty string "id",
// "tool_calls" neither array nor null), PendingTools (calls left unanswered at the end). Pure.
MessageGroups normalize_tool_messages(std::span<const nlohmann::json> messages);

// Whether the group's first message has the role "user".
bool is_user_turn(const MessageGroup& group, std::span<const nlohmann::json> messages);

}  // namespace vellumo::context
