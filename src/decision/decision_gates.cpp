#include "decision/decision_gates.h"

#include "core/runtime_state.h"
#include "decision/decision_settings_store.h"

namespace vellumo::decision {

std::optional<DecisionProfile> current_decision_profile() {
  const auto profile = current_decision_settings().profile;
  if (profile == "performance") return DecisionProfile::performance;
  if (profile == "balanced") return DecisionProfile::balanced;
  if (profile == "decision-priority") return DecisionProfile::decision_priority;
  return std::nullopt;
}

bool decision_enabled() { return current_decision_settings().enabled; }

nlohmann::json profile_json(std::optional<DecisionProfile> profile) {
  if (!profile) {
    return nullptr;
  }
  switch (*profile) {
    case DecisionProfile::performance:
      return "performance";
    case DecisionProfile::balanced:
      return "balanced";
    case DecisionProfile::decision_priority:
      break;
  }
  return "decision-priority";
}

std::optional<std::string_view> main_activity_gate(std::uint32_t activity,
                                                   DecisionProfile profile) {
  if (activity & core::MainActivity::model_loading) {
    return "MAIN_MODEL_LOADING";
  }
  const bool main_busy =
      activity & (core::MainActivity::model_loaded | core::MainActivity::requests_active);
  if (profile == DecisionProfile::performance && main_busy) {
    return "PERFORMANCE_PRIORITY";
  }
  return std::nullopt;
}

}  // namespace vellumo::decision
