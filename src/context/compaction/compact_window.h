#pragma once
// The compact window: keeps a long request inside a working window of at most 40960 input
// tokens besides its output, by batch recovery of a prior plan, turn compaction of very long
// histories, reasoning condensation with window selection along a ladder of tool-output cuts
// and recall turns, and finally completed tool batch archiving. Every candidate is counted
// through the run's context.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

#include "context/compaction/turn_compaction.h"
#include "context/counting/exact_count_context.h"
#include "context/planner/prior_plan.h"

namespace vellumo::context {

// A plan, none when the compact window does not apply, or the error.
using CompactWindow = std::expected<std::optional<SlidingPlan>, SlidingPlanError>;

// min(token_budget, output_target + 41984).
std::uint32_t working_window(std::uint32_t token_budget, std::uint32_t output_target);

// None when the request fits the working window with 1024 spare, or when no long reasoning can
// be condensed and nothing else applied. With a prior batch recovery: turn compaction (when it
// archived assistant text) or batch archiving after the prior plan. Histories over twice the
// budget with 16 or more tool-calling answers: turn compaction when it grants the full output.
// Then window selection over the condensed copy (with the prior plan's archived positions
// first) along seven rungs, and batch archiving. The plan's `archived` and `offloaded` hold
// the client's messages. Errors: those of the strategies it calls; a recall reference failure
// as `Recall`.
CompactWindow plan_compact_window(const nlohmann::json& request, std::uint32_t token_budget,
                                  std::uint32_t output_target, bool recall_mode,
                                  const PriorPlan* prior, ExactCountContext& context);

}  // namespace vellumo::context
