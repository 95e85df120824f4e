#pragma once
// Turn compaction: replaces runs of old, finished pieces of a conversation (completed
// tool-call chains, lone answers, answered user turns, repeated time reminders, bare continue
// prompts) by assistant messages holding historical record groups, trying a ladder of passes
// from light to heavy. Every candidate is checked with validate_message_structure and counted
// with plan_exact_tokens through the run's context; nothing else leaves the call. Nothing from
// the eighth-last assistant message on is ever replaced, nor the first user message.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "context/counting/exact_count_context.h"
#include "context/planner/prior_plan.h"
#include "context/planner/sliding_plan.h"
#include "context/planner/sliding_plan_error.h"

namespace vellumo::context {

using PlanResult = std::expected<SlidingPlan, SlidingPlanError>;

// Whether `result` failed with a budget error of `kind`.
bool failed_with(const PlanResult& result, ContextBudgetError::Kind kind);

// Whether `result` failed with ProtectedContextTooLarge or SearchLimit: no room, so the caller
// may try another strategy.
bool is_no_room(const PlanResult& result);

// Input an extension pass with the full output may have at most.
inline constexpr std::uint32_t kSoftInputTarget = 40960;

// One pass of the ladder.
struct CompactionPass {
  bool exact_reuse = false;          // must archive exactly the prior plan's archived indices
  bool plain_assistant = false;      // an assistant message without tool calls may go alone
  bool extend_prior = false;         // starts with the prior plan's archived indices
  std::uint8_t level = 0;            // 0 to 7: what may go and in which record form
  bool reuse_offload_lists = false;  // condense as the prior plan's tail did
  bool operator==(const CompactionPass&) const = default;
};

// The passes in order: the exact reuse of a prior plan and its extension, then levels 0 to 3
// from the prior plan's evidence level; with `aggressive` levels 4 to 7 instead (5, 6, 7, 4
// when `reminders` is 16 or more). `messages` are the client's.
std::vector<CompactionPass> compaction_ladder(const PriorPlan* prior, bool aggressive,
                                              std::uint64_t reminders,
                                              std::span<const nlohmann::json> messages);

// The first pass's rewrite that leaves the full `output_target` (an extension pass only at or
// below 40960 input tokens), else the one that leaves the most output (the earlier on a tie),
// with that output as its "max_tokens". `archived` holds the client's messages of every record
// group; `offloaded` those whose reasoning or tool output was shortened and that stayed.
// Errors (Sliding): those of validate_message_structure and plan_exact_tokens, from the first
// count or any candidate's, end the call and drop every candidate; UnsupportedMessage (no user
// message, a last user or anchor text too large); InvalidBudget ("max_tokens" cannot be set);
// ProtectedContextTooLarge when no pass gives an admissible candidate.
PlanResult compact_conversation_turns(const nlohmann::json& request, std::uint32_t token_budget,
                                      std::uint32_t output_target, const PriorPlan* prior,
                                      bool aggressive, ExactCountContext& context);

}  // namespace vellumo::context
