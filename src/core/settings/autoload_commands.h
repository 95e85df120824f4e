#pragma once
// Window commands of the autoload switch (autoload-saved-model.txt).
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {

// get_autoload_saved_model {}: {"enabled": true|false}, read from the file at each call
// (true without a data folder or a file). Never fails.
CommandAnswer get_autoload_saved_model(const nlohmann::json& args);

// set_autoload_saved_model {enabled: bool}: stores the switch and answers {"enabled": ...}.
// Errors: the argument refusal, "Local app directory unavailable", the file's errors.
CommandAnswer set_autoload_saved_model(const nlohmann::json& args);

}  // namespace vellumo::core
