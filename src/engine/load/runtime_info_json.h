#pragma once
// The JSON form of RuntimeInfo, the answer of get_runtime_info.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "engine/load/runtime_info.h"

namespace vellumo::engine {

// The sixteen keys in declared order; the backend as the window sees it (API key masked), the
// plan by runtime_plan_json(), absent values null.
nlohmann::ordered_json runtime_info_json(const engine::RuntimeInfo& info);

// Reads a RuntimeInfo: every key required except "selectedModel", "runningModel",
// "runtimePlan" and "buildRevision" (missing or null: none), unknown keys ignored, or an array
// of exactly the sixteen values in order. Errors, "struct RuntimeInfo: <problem>"; a member
// record's own problem reads "struct RuntimeInfo: field \"backend\": struct BackendConfig:
// <problem>" (likewise "runtimePlan", "struct RuntimePlan"). A key given twice is refused.
Result<engine::RuntimeInfo> parse_runtime_info(std::string_view text);

}  // namespace vellumo::engine
