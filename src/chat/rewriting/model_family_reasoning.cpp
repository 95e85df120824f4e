/*
 * Rewrites the reasoning fields of a request body in place for three model families, each behind
 * its own check of the requested model name. The Qwen3.8 and Nemotron functions walk
 * kReasoningEffortPlaces through reasoning_effort_at, while the Qwen4 one derives a single target
 * word and writes it to up to three fields. Nemotron detection uses the same
 * normalize_effort_value that later does the rewriting, so both agree on the words that mean no
 * thinking.
 */
#include "chat/rewriting/model_family_reasoning.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii_case.h"
#include "chat/rewriting/reasoning_effort_places.h"
#include "agents/harness_scope.h"
#include "chat/rewriting/reasoning_effort_fallback.h"

namespace vellumo::chat {

namespace {
constexpr std::array<std::string_view, 3> kDisabledWords = {"off", "disabled", "none"};
}  // namespace

bool normalize_effort_value(nlohmann::json& value) {
  if (!value.is_string()) {
    return false;
  }
  // `word` refers into `value`, so it must not be read after the assignment below replaces the
  // string.
  const auto& word = value.get_ref<const std::string&>();
  if (std::ranges::none_of(kDisabledWords, [&](std::string_view disabled) {
        return core::equals_ignoring_ascii_case(word, disabled);
      })) {
    return false;
  }
  value = "low";
  return true;
}

bool model_is_of_family(std::string_view model, std::string_view marker) {
  std::string lowered(model);
  for (char& c : lowered) {
    c = core::ascii_lower(c);
  }
  return lowered.find(marker) != std::string::npos;
}

bool normalize_qwen38_reasoning(nlohmann::json& body, std::string_view request_model) {
  if (!model_is_of_family(request_model, "qwen3.8")) {
    return false;
  }
  bool changed = false;
  for (const ReasoningEffortPlace& place : kReasoningEffortPlaces) {
    nlohmann::json* effort = reasoning_effort_at(body, place);
    if (effort != nullptr && *effort == "high") {
      *effort = "xhigh";
      changed = true;
    }
  }
  return changed;
}

namespace {

using nlohmann::json;

// An effort that turns thinking off is exactly one that normalize_effort_value lowers.
bool turns_thinking_off(const json& effort) {
  // normalize_effort_value overwrites its argument, so the test runs on a copy and the body stays
  // as it is.
  json probe = effort;
  return normalize_effort_value(probe);
}

// "thinking" is false, or an object whose "type" is "disabled" in any ASCII case.
bool thinking_disabled(const json& body) {
  const auto thinking = body.find("thinking");
  if (thinking == body.end()) {
    return false;
  }
  // A JSON value of another type never equals false, so 0 or null does not count here.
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
      // The call stands left of ||, so it runs for each place even once `changed` is true; the
      // other way round, efforts after the first lowered one would be skipped.
      changed = normalize_effort_value(*effort) || changed;
    }
  }
  return changed;
}

bool switch_thinking_off(json& body) {
  // emplace inserts the empty object only when the key is absent and otherwise gives the existing
  // value, which may be null or a string.
  json& kwargs = *body.emplace("chat_template_kwargs", json::object()).first;
  if (!kwargs.is_object()) {
    return false;
  }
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
  // Lowering erases the very words that asks_for_no_thinking looks for, so it has to run after
  // that check. It is a statement of its own because || would skip it once the switch had changed.
  const bool lowered = lower_disabled_efforts(body);
  return switch_thinking_off(body) || lowered;
}

namespace {

using nlohmann::json;

struct EffortTarget {
  std::string_view requested;
  std::string_view target;
};

constexpr std::array<EffortTarget, 8> kEffortTargets = {{
    {"off", "off"},
    {"none", "off"},
    {"disabled", "off"},
    {"low", "low"},
    {"minimal", "low"},
    {"medium", "high"},
    {"high", "high"},
    {"xhigh", "xhigh"},
}};

// Words are compared exactly, and one outside the table gives none, which leaves the body alone.
// The answer views a string literal, so it stays valid after the call.
std::optional<std::string_view> target_effort(std::string_view requested) {
  for (const EffortTarget& mapping : kEffortTargets) {
    if (mapping.requested == requested) {
      return mapping.target;
    }
  }
  return std::nullopt;
}

// Sets `member` of the object `holder` to `value` unless it already holds it.
bool set_member(json& holder, std::string_view member, const json& value) {
  const auto current = holder.find(member);
  if (current != holder.end() && *current == value) {
    return false;
  }
  holder[std::string(member)] = value;
  return true;
}

// Overwrites an existing effort of any type but never adds one, so a "reasoning" object without
// "effort" keeps its shape.
bool set_reasoning_effort(json& body, const json& target) {
  const auto reasoning = body.find("reasoning");
  if (reasoning == body.end() || !reasoning->is_object() || !reasoning->contains("effort")) {
    return false;
  }
  return set_member(*reasoning, "effort", target);
}

bool set_template_switches(json& body, const json& target, bool thinking) {
  json& kwargs = *body.emplace("chat_template_kwargs", json::object()).first;
  if (!kwargs.is_object()) {
    return false;
  }
  // Both members are written before the results are combined. For "off" the template gets that
  // word as its effort as well as the switch set to false.
  const bool effort_changed = set_member(kwargs, "reasoning_effort", target);
  return set_member(kwargs, "enable_thinking", thinking) || effort_changed;
}

}  // namespace

bool normalize_qwen4_reasoning(json& body, std::string_view request_model) {
  if (!core::equals_ignoring_ascii_case(request_model, agents::kFixedLocalModelFileName)) {
    return false;
  }
  const std::optional<std::string> requested = requested_reasoning_effort(body);
  const std::optional<std::string_view> target =
      requested ? target_effort(*requested) : std::nullopt;
  if (!target) {
    return false;
  }
  // For "medium" the target is "high": "reasoning_effort" becomes "high", an existing
  // "reasoning"."effort" follows, and the template gets "high" with thinking on.
  const json target_value = std::string(*target);
  const bool thinking = *target != "off";
  bool changed = set_member(body, "reasoning_effort", target_value);
  changed = set_reasoning_effort(body, target_value) || changed;
  return set_template_switches(body, target_value, thinking) || changed;
}

}  // namespace vellumo::chat
