#pragma once
// The output target of a coding agent's continuation turn: after an answer that stopped at its
// output limit, the agent sends a fixed request to go on; that turn gets a large output
// budget so that it does not stop at the same limit again.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The text of the agent's continuation request, compared exactly.
inline constexpr const char* kLengthContinuationRequest =
    "Your last response hit the output token limit (stop reason: length). Do not apologize, "
    "recap, or repeat yourself. Break the remaining work into smaller pieces.";

// `budget` unless `enabled` and `budget` is 1024. Then 16384 when the body is the continuation
// turn, else 1024. The continuation turn: "stream" is true, "tools" is a non-empty array,
// "messages" has at least two entries, the last is a "user" message whose content is exactly
// kLengthContinuationRequest, and the one before it is an "assistant" message without a
// non-empty "tool_calls" array and with a non-empty string "reasoning_content". Pure; the body
// is only read.
std::uint32_t append_length_continuation_note(const nlohmann::json& body, std::uint32_t budget,
                                              bool enabled);

}  // namespace vellumo::chat
