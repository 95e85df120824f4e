#pragma once
// The Responses-API count body of a chat request: what the engine's POST …/responses/input_tokens
// counts when it has no chat count endpoint. Pure conversions; nothing here throws on an odd
// request (a member of another type reads as absent).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellumo::context {

// {"model", "input", "tools"} of the chat request `request`: its "model" when a text (else the
// default model name), one or more input items per message, and the converted tools (an empty
// array unless "tools" is an array).
nlohmann::json to_responses_input_items(const nlohmann::json& request);

// The text of a message's content: a text whole; an array as the concatenation of its parts'
// "text" texts; anything else "".
std::string content_text(const nlohmann::json& content);

// The parts of a content array as Responses content parts of a message with role `role`.
nlohmann::json to_responses_content_parts(const nlohmann::json& parts, std::string_view role);

// The tool definitions of a chat request as Responses function tools.
nlohmann::json to_responses_tools(const nlohmann::json& tools);

}  // namespace vellumo::context
