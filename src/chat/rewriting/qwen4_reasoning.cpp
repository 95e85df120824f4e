/*
 * Translates the effort a client asks for into the words of one fixed model and writes the result
 * into the body. normalize_qwen4_reasoning checks the model name, reads the effort through
 * requested_reasoning_effort, looks it up in a table and then lets three writers store the target.
 * Each writer reports whether it changed something, and the reports are joined into the answer.
 */
#include "chat/rewriting/qwen4_reasoning.h"

#include <array>
#include <optional>
#include <string>

#include "agents/harness_scope.h"
#include "core/ascii_case.h"
#include "chat/rewriting/reasoning_effort_fallback.h"

namespace vellumo::gateway {

namespace {

using nlohmann::json;

struct EffortTarget {
  std::string_view requested;
  std::string_view target;
};

// Several words share a target, and "medium" moves up to "high". A word outside the table, such as
// "max", has no target, and the body then stays as it is.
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
  // An equal value counts as no change, so a second run over the same body returns false.
  const auto current = holder.find(member);
  if (current != holder.end() && *current == value) {
    return false;
  }
  holder[std::string(member)] = value;
  return true;
}

bool set_reasoning_effort(json& body, const json& target) {
  const auto reasoning = body.find("reasoning");
  if (reasoning == body.end() || !reasoning->is_object() || !reasoning->contains("effort")) {
    return false;
  }
  return set_member(*reasoning, "effort", target);
}

bool set_template_switches(json& body, const json& target, bool thinking) {
  // emplace keeps a member that is already there and otherwise inserts the empty object, which the
  // two writes below then fill.
  json& kwargs = *body.emplace("chat_template_kwargs", json::object()).first;
  if (!kwargs.is_object()) {
    return false;
  }
  const bool effort_changed = set_member(kwargs, "reasoning_effort", target);
  // The write stands left of ||, so it runs even when the effort has already changed.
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
  const json target_value = std::string(*target);
  const bool thinking = *target != "off";
  bool changed = set_member(body, "reasoning_effort", target_value);
  changed = set_reasoning_effort(body, target_value) || changed;
  return set_template_switches(body, target_value, thinking) || changed;
}

}  // namespace vellumo::gateway
