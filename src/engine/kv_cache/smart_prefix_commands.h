#pragma once
// Smart prefix prefill as the window sees it: the status answer and the two window commands.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// {"enabled", "stage", "detail", "repeatedMatches", "candidateBytes", "lastDurationMs",
// "lastWarmedEpoch", "engineEpoch", "retainsPromptOnDisk"} in this order: the status record
// (its initial value when its lock is poisoned), the uses and request bytes of the table's last
// entry (0 and null without one or with a poisoned table lock), the runtime generation; while
// the feature is off, stage "disabled" and detail "Smart Prefix Prefill is disabled".
// "retainsPromptOnDisk" is always false. Takes the two locks one after the other; any thread.
nlohmann::ordered_json smart_prefix_status_snapshot(core::RuntimeState& state);

// get_smart_prefix_status {}: the status answer.
core::CommandAnswer get_smart_prefix_status(core::RuntimeState& state, const nlohmann::json& args);

// set_smart_prefix_enabled {enabled: bool}: stores the preference, then sets the flag;
// switching off empties the prefix table. Answers the status. Errors: the argument's refusal,
// "Cannot create preferences folder: <why>", "Cannot store Smart Prefix Prefill preference:
// <why>" (the flag then stays as it was). Short file write on the caller's thread.
core::CommandAnswer set_smart_prefix_enabled(core::RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::engine
