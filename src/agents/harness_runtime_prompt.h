#pragma once
// Putting the Tandrel² runtime block at the head of a conversation.
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::agents {

// `messages` with the runtime block (tandrel2_runtime_block, with the structured-output
// paragraph when wants_json_only_reply holds for `messages`) as its system instructions, then
// merged by collect_system_text into one leading system message:
// - a "system" message whose content text (content_to_text; empty when missing) contains the
//   runtime header already holds the runtime: the first such message is kept, later ones are
//   left out, and no new block is added; "developer" messages never count as such;
// - without one, {"role": "system", "content": <block>} goes in front.
// Errors: "messages must be an array", and those of collect_system_text. The same conversation
// gives the same bytes every time, as the engine's prompt cache needs. Pure; any thread.
Result<nlohmann::json> inject_harness_runtime_prompt(const nlohmann::json& messages);

}  // namespace vellumo::agents
