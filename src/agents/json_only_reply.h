#pragma once
// Whether the user asks for an answer made of JSON alone.
#include <nlohmann/json.hpp>

namespace vellumo::agents {

// True when `messages` is an array whose last "user" message (content_to_text of its content,
// the empty text without one), in Unicode lower case, begins with "{" or "[" after leading white
// space, or contains "json" together with "schema", "object" or one of the phrases "output only
// json", "return only json", "reply with only json", "valid json only", "json object only",
// "json array only". False otherwise, also without a user message. Pure; any thread.
bool wants_json_only_reply(const nlohmann::json& messages);

}  // namespace vellumo::agents
