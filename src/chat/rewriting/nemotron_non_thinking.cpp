/*
 * Turns an explicit wish for no thinking into the template switch that the model reads. Detection
 * only reads the body; the rewriting then lowers the disabling efforts and sets the switch, in
 * that order. A body without such a wish, or for another model, is left before anything is
 * written.
 */
#include "chat/rewriting/nemotron_non_thinking.h"

#include <algorithm>
#include <string>

#include "core/ascii_case.h"
#include "core/effort_value.h"
#include "chat/rewriting/model_family.h"
#include "chat/rewriting/reasoning_effort_places.h"

namespace vellumo::gateway {

namespace {

using nlohmann::json;

// An effort that turns thinking off is exactly one that normalize_effort_value lowers.
bool turns_thinking_off(const json& effort) {
  json probe = effort;
  return core::normalize_effort_value(probe);
}

// "thinking" is false, or an object whose "type" is "disabled" in any ASCII case.
bool thinking_disabled(const json& body) {
  const auto thinking = body.find("thinking");
  if (thinking == body.end()) {
    return false;
  }
  // This comes before the object check because "thinking" may be a plain boolean; true falls
  // through and answers false.
  if (*thinking == false) {
    return true;
  }
  if (!thinking->is_object()) {
    return false;
  }
  const auto type = thinking->find("type");
  return type != thinking->end() && type->is_string() &&
         core::equals_ignoring_ascii_case(type->get_ref<const std::string&>(), "disabled");
}

bool asks_for_no_thinking(const json& body) {
  return thinking_disabled(body) ||
         std::ranges::any_of(kReasoningEffortPlaces, [&](const ReasoningEffortPlace& place) {
           const json* effort = reasoning_effort_at(body, place);
           return effort != nullptr && turns_thinking_off(*effort);
         });
}

bool lower_disabled_efforts(json& body) {
  bool changed = false;
  for (const ReasoningEffortPlace& place : kReasoningEffortPlaces) {
    if (json* effort = reasoning_effort_at(body, place)) {
      changed = core::normalize_effort_value(*effort) || changed;
    }
  }
  return changed;
}

bool switch_thinking_off(json& body) {
  json& kwargs = *body.emplace("chat_template_kwargs", json::object()).first;
  if (!kwargs.is_object()) {
    return false;
  }
  // Only the boolean false counts as already set; a 0, null or "false" here is replaced.
  const auto current = kwargs.find("enable_thinking");
  if (current != kwargs.end() && *current == false) {
    return false;
  }
  kwargs["enable_thinking"] = false;
  return true;
}

}  // namespace

bool map_nemotron_non_thinking(json& body, std::string_view request_model) {
  if (!body.is_object() || !model_is_of_family(request_model, "nemotron-3.5-bolt") ||
      !asks_for_no_thinking(body)) {
    return false;
  }
  // With effort "none" and "enable_thinking" already false, the effort becomes "low" and `lowered`
  // is true, while the switch reports no change; the result is still true. With "thinking" false,
  // no disabling effort and the switch already false, both are false.
  const bool lowered = lower_disabled_efforts(body);
  return switch_thinking_off(body) || lowered;
}

}  // namespace vellumo::gateway
