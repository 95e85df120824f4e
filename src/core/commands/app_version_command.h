#pragma once
// The window command that reports the application's version.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {

// get_app_version {}: {"appVersion": <the build's version text>, "buildRevision": null} (this
// build carries no revision). Reads nothing from disk; never fails.
CommandAnswer get_app_version(const nlohmann::json& args);

}  // namespace vellumo::core
