#pragma once
// Collectors over a request's messages, and the structure check of a candidate's messages
// before the planner rewrites them.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "context/counting/context_budget_error.h"

namespace vellumo::context {

// The request's "messages" as a span; empty when the request is not an object or its
// "messages" is missing or not an array.
std::span<const nlohmann::json> request_messages(const nlohmann::json& request);

// The request's "messages" array to rewrite in place; null when the request is not an object
// or its "messages" is missing or not an array.
nlohmann::json::array_t* mutable_request_messages(nlohmann::json& request);

// The run of "tool" messages that closes the conversation, newest first: taken from the last
// message backwards while "role" is exactly the string "tool". Pure; the references point into
// `messages`.
std::vector<std::reference_wrapper<const nlohmann::json>> collect_trailing_tool_messages(
    std::span<const nlohmann::json> messages);

// The agent's own messages that close the conversation, newest first: walking back from the
// last message, time reminders (agents::parse_time_reminder) are passed over, the walk stops at
// the first "user", "system" or "developer" message, and every other message passed is taken.
// At most `examined` messages are looked at (reminders included) and `taken` taken. Pure; the
// references point into `messages`.
std::vector<std::reference_wrapper<const nlohmann::json>> collect_trailing_agent_messages(
    std::span<const nlohmann::json> messages, std::size_t examined, std::size_t taken);

// Whether both sets hold exactly the same texts.
bool string_sets_equal(const std::set<std::string>& first, const std::set<std::string>& second);

// Success when the body's "messages" is a non-empty array that normalize_tool_messages
// accepts; UnsupportedMessage when it is missing, not an array or empty; otherwise that
// operation's error.
std::expected<void, ContextBudgetError> validate_message_structure(const nlohmann::json& body);

}  // namespace vellumo::context
