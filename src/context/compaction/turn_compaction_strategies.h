#pragma once
// The planner's strategies around turn compaction: compaction or else a trimmed output,
// compaction for more output room, and aggressive compaction of time reminders, continue
// prompts and user turns. Each takes the request read-only and counts through the run's
// context; the previous result of the planner is taken over and returned or dropped.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "context/compaction/turn_compaction.h"
#include "context/counting/exact_count_context.h"
#include "context/planner/prior_plan.h"

namespace vellumo::context {

// An unchanged copy (no "max_tokens" added) when the request fits with `output_target` and
// 1024 spare; else compact_conversation_turns (not aggressive); when that finds no room, the
// request with its output trimmed to what the input leaves (at least min(output_target,
// 1024)). Errors: those of the structure check and the counts, InvalidBudget,
// ProtectedContextTooLarge when not even the trimmed output fits.
PlanResult compact_turns_or_trim_output(const nlohmann::json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, const PriorPlan* prior,
                                        ExactCountContext& context);

// `previous` when it grants at least min(output_target, 8192), or failed with an error other
// than ProtectedContextTooLarge and SearchLimit; otherwise compact_conversation_turns without
// a prior plan, taken when it grants more than a previous plan (its failure to find room
// keeps the previous plan).
PlanResult compact_turns_for_output_room(const nlohmann::json& request, std::uint32_t token_budget,
                                         std::uint32_t output_target, PlanResult previous,
                                         ExactCountContext& context);

// `previous` when it grants the full output with the request's image parts, or failed with an
// error other than ProtectedContextTooLarge and SearchLimit; otherwise aggressive
// compact_conversation_turns, taken when it keeps the image parts and previous failed (or lost
// them) or grants less. A rewrite whose image parts differ is never answered.
PlanResult compact_turns_aggressively(const nlohmann::json& request, std::uint32_t token_budget,
                                      std::uint32_t output_target, PlanResult previous,
                                      ExactCountContext& context);

}  // namespace vellumo::context
