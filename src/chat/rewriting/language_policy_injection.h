#pragma once
// The language policy as an instruction in the system message of a chat request.
#include <nlohmann/json.hpp>

#include "core/records/language_policy.h"

namespace vellumo::chat {

// Writes the instruction of (`reasoning`, `response`) into the first message of `body`:
// before a first "user" message as a new "system" message, or at the start of a first
// "system" message with string content (an empty content becomes the instruction, another is
// kept after two line breaks). Leaves the body as it is when both languages are auto, when
// "messages" is not a non-empty array whose first element has a string "role", or when the
// first message is of another role or a "system" message without string content. Answers
// whether the body changed. Works on the caller's body only; any thread.
bool inject_language_policy(Language reasoning, Language response, nlohmann::json& body);

}  // namespace vellumo::chat
