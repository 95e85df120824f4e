#pragma once
// Merging every system and developer message of a conversation into one leading system
// message, so that chat templates that read instructions only at the start (the Qwen template of
// the served models) find all of them there.
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::agents {

// The rewritten messages, or none when the messages are fine as they are.
using MergedSystemMessages = std::optional<nlohmann::json>;

// Nothing to change (none) when `messages` holds no system or developer message, or exactly one
// that is the first message and has the role "system". Otherwise a new array: the other
// messages in their order, behind one {"role": "system", "content": <texts joined by "\n\n">}
// made of the texts of the system and developer messages in order (missing or null content is
// the empty text; an array of text parts is joined with "\n"; a text that is white space only
// is dropped); without any text kept, those messages simply disappear. The merged message
// carries no other members. Same input, same bytes out. Errors:
// - "messages must be an array";
// - "System/developer messages must contain text only; image input belongs in a user message":
//   a part whose "type" is a string other than "text" or "input_text";
// - "System/developer message text part is missing its text field": a text part without a
//   string "text";
// - "System/developer message content must be a string or text parts": content of any other
//   JSON type.
// Pure; any thread.
Result<MergedSystemMessages> collect_system_text(const nlohmann::json& messages);

}  // namespace vellumo::agents
