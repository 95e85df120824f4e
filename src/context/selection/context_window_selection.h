#pragma once
// Context window selection: drops whole completed turns, oldest first, until the exact input
// count leaves room for the output reserve and a margin. It never edits, reorders or
// summarises a message; what it drops is the plan's `archived` list. Every candidate is
// measured with plan_exact_tokens and the run's context; a selection makes at most 66 counts
// (the request, the forced candidate, one per removal).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>

#include "context/counting/context_budget_error.h"
#include "context/counting/exact_count_context.h"
#include "context/planner/sliding_plan.h"
#include "context/planner/sliding_plan_error.h"

namespace vellumo::context {

using WindowSelection = std::expected<SlidingPlan, ContextBudgetError>;

// The window of `request`: the first user turn, the newest `keep_user_turns`
// user turns, the last group, the pinned groups and those holding a protected position stay;
// groups holding a forced position leave first (each wholly forced, none kept, else
// ProtectedContextTooLarge); then other groups leave oldest first until count + reserve +
// margin <= budget. The plan: `archived` the removed messages in ascending position, `request`
// a copy with the remaining messages in order, the counts before and after, the reserve as
// `output_tokens`. Errors: InvalidBudget (reserve 0, budget below it, margin >= budget -
// reserve); UnsupportedMessage (no usable "messages", a protected or forced position out of
// range, a forced one repeated, no user turn); the errors of normalize_tool_messages;
// ProtectedContextTooLarge (nothing left to evict); SearchLimit (64 removals not enough); the
// counting errors of plan_exact_tokens.
WindowSelection select_context_window(const nlohmann::json& request, std::uint32_t budget,
                                      std::uint32_t reserve, std::uint32_t margin,
                                      std::uint64_t keep_user_turns,
                                      std::span<const std::uint64_t> protected_indices,
                                      std::span<const std::uint64_t> forced_indices,
                                      ExactCountContext& context);

// select_context_window without forced positions.
WindowSelection select_context_window_compact(const nlohmann::json& request, std::uint32_t budget,
                                              std::uint32_t reserve, std::uint32_t margin,
                                              std::uint64_t keep_user_turns,
                                              std::span<const std::uint64_t> protected_indices,
                                              ExactCountContext& context);

// select_context_window keeping the 2 newest user turns, without forced positions.
WindowSelection select_context_window_for_recall(const nlohmann::json& request,
                                                 std::uint32_t budget, std::uint32_t reserve,
                                                 std::uint32_t margin,
                                                 std::span<const std::uint64_t> protected_indices,
                                                 ExactCountContext& context);

// The recall selection without protected positions; with `recall_mode`, when it evicted a
// turn that the latest turn refers back to (extract_recall_references with `bounded`), it
// selects again protecting every referenced turn. `recalled_turns` is the number of
// referenced turns whenever there are any. Errors: selection errors as `Sliding`, reference
// errors as `Recall`.
std::expected<SlidingPlan, SlidingPlanError> select_context_window_with_recall(
    const nlohmann::json& request, std::uint32_t budget, std::uint32_t reserve,
    std::uint32_t margin, bool recall_mode, bool bounded, ExactCountContext& context);

}  // namespace vellumo::context
