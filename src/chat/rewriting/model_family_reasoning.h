#pragma once
// The reasoning normalisers of model families whose chat templates read the reasoning fields
// their own way, and recognising a family by a marker in the requested model name.
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// True when `model`, lower-cased in ASCII, contains `marker`.
// REQUIRES: `marker` is lower case. Pure.
bool model_is_of_family(std::string_view model, std::string_view marker);

// When `value` is a string that, lower-cased in ASCII, is "off", "disabled" or "none", replaces
// it with the string "low" and answers true; leaves every other value (other text, other JSON
// types) as it is and answers false.
bool normalize_effort_value(nlohmann::json& value);

// The Qwen3.8 GGUF chat template knows the efforts "xhigh", "medium" and "low", not "high".
// For a request model whose lower-cased name contains "qwen3.8": each reasoning effort of the
// body (see reasoning_effort_places.h) that is exactly the string "high" becomes "xhigh"
// ("High" stays). True when anything changed; other models: false, body unchanged. Pure.
bool normalize_qwen38_reasoning(nlohmann::json& body, std::string_view request_model);

// Nemotron Bolt turns thinking off only through its chat template's "enable_thinking" switch,
// not through the OpenAI reasoning fields.
// For a request model whose lower-cased name contains "nemotron-3.5-bolt" and a body that asks
// explicitly for no thinking (one of its reasoning efforts, see reasoning_effort_places.h, is
// "none", "off" or "disabled" in any ASCII case, "thinking" is false, or "thinking"."type" is
// "disabled" in any ASCII case): those efforts become "low" (normalize_effort_value) and
// "chat_template_kwargs"."enable_thinking" becomes false ("chat_template_kwargs" is created
// empty when absent, and left alone when it is not an object). "enable_thinking": false alone
// is no such request. True when anything changed; otherwise the body is unchanged. Pure.
bool map_nemotron_non_thinking(nlohmann::json& body, std::string_view request_model);

// The pinned Qwen4 model reads its thinking switch and effort from chat_template_kwargs; the
// request's effort is put there, in the words its template knows, before tokens are counted.
// For a request model equal, in any ASCII case, to "Qwen4-35B-A3B-Uncensored-Q4_K_M.gguf" and a
// requested effort (requested_reasoning_effort) that maps to a target D: "off", "none" and
// "disabled" → "off"; "low" and "minimal" → "low"; "medium" and "high" → "high"; "xhigh" →
// "xhigh". Then "reasoning_effort" is D, "reasoning"."effort" is D when "reasoning" is an object
// that has "effort", and "chat_template_kwargs" (created empty when absent; left alone when it
// is not an object) has "reasoning_effort" D and "enable_thinking" true unless D is "off".
// True when anything changed; another model or effort leaves the body unchanged. Pure.
bool normalize_qwen4_reasoning(nlohmann::json& body, std::string_view request_model);

}  // namespace vellumo::chat
