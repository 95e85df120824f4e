#pragma once
// Token usage and engine timings read out of an engine's answer, event by event.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/inference_log/inference_log_entry.h"

namespace vellumo::chat {

// The counts the engine reported so far; a later event only replaces what it carries.
struct ReportedUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> evaluated_tokens;  // timings.prompt_n
  bool prompt_known = false;  // metrics.prompt_tokens agrees with what was reported
};

// Reads one parsed event into `metrics`: reasoning characters of each choice's delta
// ("reasoning_content", else "reasoning") into streamedReasoningChars; "usage" (prompt,
// completion, total and prompt_tokens_details.cached_tokens; a member that is missing or not
// an unsigned integer keeps the earlier value) and "timings" (prompt_n, predicted_n,
// prompt_per_second, predicted_per_second). promptTokens is total - completion when both are
// known and total >= completion, else the reported prompt count; totalTokens, when never
// reported, is prompt + completion once both are known. Saturating.
void read_usage_and_timings(const nlohmann::json& event, ReportedUsage& reported,
                            core::InferenceMetrics& metrics);

}  // namespace vellumo::chat
