/*
 * Runs one window selection per job on the shared count context. The job's images and stateless
 * flags decide only whether the context's limits are relaxed before that selection or after it.
 */
#include "context/sliding_strategies.h"

#include "context/context_window_selection.h"

namespace vellumo::context {

namespace {

constexpr std::uint32_t kPlanMargin = 1024;

std::expected<SlidingPlan, SlidingPlanError> select_window(const SlidingJob& job,
                                                           ExactCountContext& context) {
  return select_context_window_with_recall(job.request, job.token_budget, job.output_target,
                                           kPlanMargin, job.recall_mode, job.scope.has_value(),
                                           context);
}

}  // namespace

std::expected<SlidingPlan, SlidingPlanError> run_sliding_strategies(const SlidingJob& job,
                                                                    ExactCountContext& context) {
  if (job.has_images || job.stateless) {
    context.limits_relaxed = true;
    return select_window(job, context);
  }
  auto plan = select_window(job, context);
  // Set once the selection is done, so its own counts ran with the flag as the caller left it; set
  // even when `plan` holds an error.
  context.limits_relaxed = true;
  return plan;
}

}  // namespace vellumo::context
