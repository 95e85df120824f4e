#pragma once
// Completed tool batch archiving: replaces the oldest completed tool batches before the
// protected tail by their records, more each round, until the request fits a target of at
// most 40960 input tokens. Every candidate is checked with validate_message_structure and
// counted with plan_exact_tokens through the run's context.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "context/compaction/turn_compaction.h"
#include "context/counting/exact_count_context.h"
#include "context/planner/prior_plan.h"

namespace vellumo::context {

// Limits of one archiving attempt: those of offload_tool_outputs and the smallest output
// reserve it may trim to.
struct BatchLimits {
  std::uint64_t result_limit = 0;
  std::uint64_t current_result_limit = 0;
  std::uint32_t min_output_tokens = 0;
};

// Archives the first batches, oldest first, 1/16 of them more each round (the prior plan's
// batches in the first round when it is a stable prefix, all of them with `archive_all`, then
// in groups without the 32-batch limit), until the count is within the target (capped room
// of min(token_budget - output_target, 41984) less 1024, raised for a stable prior plan), or
// within the hard limit token_budget - output_target - 1024 once every batch is archived; a
// request still over the hard limit may have its output trimmed down to the minimum.
// `archived` holds the client's messages of every record; `offloaded` those shortened that
// stayed. Errors (Sliding): UnsupportedMessage (no messages, no user message, a last user
// text over 8388608 bytes), InvalidBudget (output_target over token_budget, a capped room
// below 1024), ProtectedContextTooLarge (no batch, or nothing fits), and those of
// validate_message_structure and plan_exact_tokens.
PlanResult archive_completed_tool_batches(const nlohmann::json& request, std::uint32_t token_budget,
                                          std::uint32_t output_target, const PriorPlan* prior,
                                          bool archive_all, const BatchLimits& limits,
                                          ExactCountContext& context);

// archive_completed_tool_batches with results cut at 8192/16384 bytes and a minimum output of
// 8192, then, when that finds no room (ProtectedContextTooLarge), at 128/2048 and 1024.
PlanResult archive_tool_batches_with_retry(const nlohmann::json& request,
                                           std::uint32_t token_budget, std::uint32_t output_target,
                                           const PriorPlan* prior, bool archive_all,
                                           ExactCountContext& context);

}  // namespace vellumo::context
