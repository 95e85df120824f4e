#pragma once
// The thinking budget of a coding agent's tool turn: how many of its output tokens the engine
// may spend on reasoning, written into the request as "reasoning_budget_tokens".
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// Writes "reasoning_budget_tokens" = min(max_tokens / 4, cap) and answers it, when all hold:
// `enabled`; "tools" is a non-empty array; max_tokens >= 1024; neither
// "reasoning_budget_tokens" nor "thinking_budget_tokens" is present; and "reasoning_effort" is
// "xhigh" (cap 8192), "high" (cap 4096) or "low" (cap 1024). With `small_budget` the cap is
// 1024 for any of those efforts. Otherwise none, with the body unchanged. Pure.
std::optional<std::uint32_t> apply_reasoning_budget(nlohmann::json& body, std::uint32_t max_tokens,
                                                    bool enabled, bool small_budget);

}  // namespace vellumo::chat
