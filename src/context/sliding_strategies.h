#pragma once
// The one place where the sliding planner picks and runs the compaction strategies of a job.
#include <expected>

#include "context/exact_count_context.h"
#include "context/sliding_job.h"
#include "context/sliding_plan.h"
#include "context/sliding_plan_error.h"

namespace vellumo::context {

// The first plan of `job.request` within `job.token_budget` with `job.output_target` output
// tokens and a margin of 1024: window selection with recall references (bounded with a
// scope), turns referred back to by the latest turn kept. Relaxes the call limits of recall
// planning for every later count of the run (before the strategy with images or stateless,
// after it otherwise). Blocking: counts through `context`.
std::expected<SlidingPlan, SlidingPlanError> run_sliding_strategies(const SlidingJob& job,
                                                                    ExactCountContext& context);

}  // namespace vellumo::context
