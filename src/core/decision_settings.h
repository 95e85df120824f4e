#pragma once
// The decision engine's Settings, as decision-settings.json holds them and as
// get_decision_settings and set_decision_settings carry them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::core {

// JSON keys in this order: "enabled", "automatic", "autoToolRanking", "profile",
// "idleSeconds", "visionIdleSeconds".
struct DecisionSettings {
  bool enabled = false;
  bool automatic = false;
  bool auto_tool_ranking = true;  // "autoToolRanking"
  std::string profile;
  std::uint32_t idle_seconds = 0;                    // "idleSeconds"
  std::optional<std::uint32_t> vision_idle_seconds;  // "visionIdleSeconds"; null when absent

  bool operator==(const DecisionSettings&) const = default;
};

// The record in declared order; an absent "visionIdleSeconds" is null.
nlohmann::ordered_json decision_settings_json(const DecisionSettings& settings);

// Reads the object form (enabled, automatic, profile and idleSeconds required;
// autoToolRanking true and visionIdleSeconds null when missing; any other key refused) or the
// array form of exactly the six values in field order. Errors, each "struct Settings:
// <problem>": "missing field \"<key>\"", "unknown field \"<key>\"", "invalid length <n>,
// expected struct Settings with 6 elements", "invalid length <n>, expected fewer elements in
// array", a value of the wrong type or range, a value that is neither object nor array.
Result<DecisionSettings> read_decision_settings(const nlohmann::json& value);

// The same from JSON text, where a key given twice is refused too.
Result<DecisionSettings> parse_decision_settings(std::string_view text);

}  // namespace vellumo::core
