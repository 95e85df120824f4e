#pragma once
// Window commands of the inference log.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {

class RuntimeState;

// get_inference_logs {}: every entry of the ring, oldest first, as an array of entry JSON
// (0 to 500 elements), copied under the ring's lock. Error: "Inference log lock failed".
CommandAnswer get_inference_logs(RuntimeState& state, const nlohmann::json& args);

// clear_inference_logs {}: empties the ring and answers null. The id counter and
// last_event_ms keep their values, so the next entry's id follows the last one before the
// clear; nothing is written and no event is sent. Error: "Inference log lock failed".
CommandAnswer clear_inference_logs(RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::core
