#pragma once
// Window commands of the language policy.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/runtime_state.h"

namespace vellumo::chat {

// get_language_policy {}: {"reasoning": ..., "response": ...} from RuntimeState.
// Error: "Language settings lock failed".
core::CommandAnswer get_language_policy(core::RuntimeState& state, const nlohmann::json& args);

// set_language_policy {policy: LanguagePolicy}: saves language-policy.json and only then
// stores the policy in RuntimeState, answering it. The write lock is held across the save so
// two calls cannot interleave. Errors: the argument refusal, "Language settings lock failed",
// "Language settings directory unavailable" (no data folder), the system's text of a failed
// save (the old file and the policy in memory stay).
core::CommandAnswer set_language_policy(core::RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::chat
