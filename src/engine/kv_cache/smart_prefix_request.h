#pragma once
// The warm-up request smart prefix prefill derives from a chat request.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/kv_cache/prefix_table.h"

namespace vellumo::engine {

// The candidate of `body` for `model` at an engine context of `context` tokens: the body's
// leading run of "system" and "developer" messages followed by a one-character user turn, with
// the body's tools, tool_choice, parallel_tool_calls, chat_template_kwargs, reasoning_effort,
// reasoning and response_format, "stream" false, "max_tokens" 1 and "temperature" 0. None when
// "messages" is not an array, the run is empty, or the warm-up request's compact JSON is not
// between 1,024 and 49,152 bytes. Any thread.
std::optional<PrefixCandidate> build_smart_prefix_request(const nlohmann::json& body,
                                                          std::string_view model,
                                                          std::uint32_t context);

}  // namespace vellumo::engine
