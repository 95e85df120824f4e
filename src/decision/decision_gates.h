#pragma once
// The gates the decision routes share: the profile as JSON, and the main engine's activity
// against the profile.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decision/decision_routes.h"

namespace vellumo::decision {

// The profile's text, or null for an invalid profile.
nlohmann::json profile_json(std::optional<DecisionProfile> profile);

// Why the main engine keeps the decision engine waiting: "MAIN_MODEL_LOADING" while a model
// operation runs (whatever the profile), "PERFORMANCE_PRIORITY" for the performance profile
// while a model is loaded or requests run; none otherwise.
std::optional<std::string_view> main_activity_gate(std::uint32_t activity, DecisionProfile profile);

}  // namespace vellumo::decision
