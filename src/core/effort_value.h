#pragma once
// Normalising a request's reasoning-effort value.
#include <nlohmann/json.hpp>

namespace vellumo::core {

// When `value` is a string that, lower-cased in ASCII, is "off", "disabled" or "none", replaces
// it with the string "low" and answers true; leaves every other value (other text, other JSON
// types) as it is and answers false.
bool normalize_effort_value(nlohmann::json& value);

}  // namespace vellumo::core
