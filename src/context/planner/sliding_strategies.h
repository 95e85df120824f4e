#pragma once
// The one place where the sliding planner picks and runs the compaction strategies of a job.
#include <expected>

#include "context/counting/exact_count_context.h"
#include "context/planner/prior_plan.h"
#include "context/planner/sliding_job.h"
#include "context/planner/sliding_plan.h"
#include "context/planner/sliding_plan_error.h"

namespace vellumo::context {

// The plan of `job.request` within `job.token_budget` with `job.output_target` output tokens:
// - with images or stateless, turn compaction or else a trimmed output (after `prior`), then,
//   for recall planning with a managed tokenizer or stateless without images, aggressive
//   compaction;
// - otherwise the compact window after `prior` when it applies, else the sliding window plan;
//   then, for a coding scope without images, completed tool batch archiving (every batch) when
//   there was no room, and compaction for more output room (aggressive with a managed
//   tokenizer).
// Relaxes the call limits of recall planning for every later count of the run (before the
// first strategy with images or stateless, right after it otherwise). Blocking: counts through
// `context`.
std::expected<SlidingPlan, SlidingPlanError> run_sliding_strategies(const SlidingJob& job,
                                                                    const PriorPlan* prior,
                                                                    ExactCountContext& context);

}  // namespace vellumo::context
