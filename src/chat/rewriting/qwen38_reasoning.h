#pragma once
// The Qwen3.8 GGUF chat template knows the efforts "xhigh", "medium" and "low", not "high".
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::gateway {

// For a request model whose lower-cased name contains "qwen3.8": each reasoning effort of the
// body (see reasoning_effort_places.h) that is exactly the string "high" becomes "xhigh"
// ("High" stays). True when anything changed; other models: false, body unchanged. Pure.
bool normalize_qwen38_reasoning(nlohmann::json& body, std::string_view request_model);

}  // namespace vellumo::gateway
