/*
 * Replaces the effort "high" with "xhigh" at each of the kReasoningEffortPlaces when the requested
 * model is of the family.
 */
#include "chat/rewriting/qwen38_reasoning.h"

#include "chat/rewriting/model_family.h"
#include "chat/rewriting/reasoning_effort_places.h"

namespace vellumo::gateway {

bool normalize_qwen38_reasoning(nlohmann::json& body, std::string_view request_model) {
  if (!model_is_of_family(request_model, "qwen3.8")) {
    return false;
  }
  bool changed = false;
  for (const ReasoningEffortPlace& place : kReasoningEffortPlaces) {
    nlohmann::json* effort = reasoning_effort_at(body, place);
    // The null test comes first, since the pointer is dereferenced for the comparison.
    if (effort != nullptr && *effort == "high") {
      *effort = "xhigh";
      changed = true;
    }
  }
  return changed;
}

}  // namespace vellumo::gateway
