#pragma once
// The pinned Qwen4 model reads its thinking switch and effort from chat_template_kwargs; the
// request's effort is put there, in the words its template knows, before tokens are counted.
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::gateway {

// For a request model equal, in any ASCII case, to "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf" and a
// requested effort (requested_reasoning_effort) that maps to a target D: "off", "none" and
// "disabled" → "off"; "low" and "minimal" → "low"; "medium" and "high" → "high"; "xhigh" →
// "xhigh". Then "reasoning_effort" is D, "reasoning"."effort" is D when "reasoning" is an object
// that has "effort", and "chat_template_kwargs" (created empty when absent; left alone when it
// is not an object) has "reasoning_effort" D and "enable_thinking" true unless D is "off".
// True when anything changed; another model or effort leaves the body unchanged. Pure.
bool normalize_qwen4_reasoning(nlohmann::json& body, std::string_view request_model);

}  // namespace vellumo::gateway
