#pragma once
// The sliding window plan of a conversation without a usable prior plan: window selection
// with the offload ladder, and for harness recall the compact window, a tighter window along
// the improvement ladder and completed tool batch archiving. Every candidate is counted through
// the run's context.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "context/compaction/turn_compaction.h"
#include "context/counting/exact_count_context.h"

namespace vellumo::context {

// Without `harness_recall`: fit_window_with_tool_offload (trimming the output only when
// `recall_capable`). With it but without `recall_capable`: the recall window selection. With
// both: the compact window (with a scope), else the offload fit (batch archiving when a scoped
// fit finds no room); a scoped fit over 40960 input tokens or short of output is then tried
// inside the working window along nine tool-output rungs, protecting the turns the latest turn
// refers back to, and, still short of output, with every batch archived. The plan's
// `archived` and `offloaded` hold the client's messages.
PlanResult plan_sliding_window(const nlohmann::json& request, std::uint32_t token_budget,
                               std::uint32_t output_target, bool recall_capable, bool recall_mode,
                               bool has_scope, bool harness_recall, ExactCountContext& context);

}  // namespace vellumo::context
