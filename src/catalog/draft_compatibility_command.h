#pragma once
// check_draft_compatibility: whether a draft model may speed up the main model.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::catalog {

// Arguments "modelPath" and "draftModelPath" (strings). Checks both files as GGUF models
// (target first), then answers the DraftCompatibility JSON of compare_draft_with_target or its
// error text. Synchronous: blocking file reads on the caller's thread.
core::CommandAnswer check_draft_compatibility(const nlohmann::json& args);

}  // namespace vellumo::catalog
