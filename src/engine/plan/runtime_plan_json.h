#pragma once
// The JSON form of the launch plan: the answer of preview_runtime_plan and RuntimeInfo's
// "runtimePlan".
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

// The twenty-four keys in declared order; absent vision texts are null.
nlohmann::ordered_json runtime_plan_json(const engine::RuntimePlan& plan);

// Reads a plan: every key required except "visionProjector" and "visionPlacement" (missing or
// null: none), unknown keys ignored, or an array of exactly the twenty-four values in order.
// Errors, "struct RuntimePlan: <problem>".
Result<engine::RuntimePlan> read_runtime_plan(const nlohmann::json& value);

// The same from JSON text, where a key given twice is refused too.
Result<engine::RuntimePlan> parse_runtime_plan(std::string_view text);

}  // namespace vellumo::engine
