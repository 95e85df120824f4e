#pragma once
// The plain text of one chat message, for callers that look at what a turn says.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// The text of `message`'s "content": a string content as it is; an array content whose every
// element is an object with "type" "text" or "input_text" and a string "text", those texts
// joined with "\n" (an empty array gives the empty text). None for an array holding any other
// element, for any other content type, for a missing content, and when `message` is not an
// object. Pure; any thread.
std::optional<std::string> message_text(const nlohmann::json& message);

}  // namespace vellumo::agents
