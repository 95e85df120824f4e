#pragma once
// Nemotron Bolt turns thinking off only through its chat template's "enable_thinking" switch,
// not through the OpenAI reasoning fields.
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::gateway {

// For a request model whose lower-cased name contains "nemotron-3.5-bolt" and a body that asks
// explicitly for no thinking (one of its reasoning efforts, see reasoning_effort_places.h, is
// "none", "off" or "disabled" in any ASCII case, "thinking" is false, or "thinking"."type" is
// "disabled" in any ASCII case): those efforts become "low" (normalize_effort_value) and
// "chat_template_kwargs"."enable_thinking" becomes false ("chat_template_kwargs" is created
// empty when absent, and left alone when it is not an object). "enable_thinking": false alone
// is no such request. True when anything changed; otherwise the body is unchanged. Pure.
bool map_nemotron_non_thinking(nlohmann::json& body, std::string_view request_model);

}  // namespace vellumo::gateway
