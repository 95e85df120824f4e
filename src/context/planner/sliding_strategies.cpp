/*
 * Sends a job down one of two routes and then through a shared finishing step. Jobs with images or
 * without state start with turn compaction; the rest start with a window plan that can build on
 * the prior plan. Either result, a plan or an error, goes to the coding-scope step, which may
 * replace it. The same counting context is passed along the whole run, so a change to its limits
 * holds for the counts that follow.
 */
#include "context/planner/sliding_strategies.h"

#include "context/compaction/compact_window.h"
#include "context/compaction/tool_batch_archive.h"
#include "context/compaction/turn_compaction_strategies.h"
#include "context/planner/sliding_window_plan.h"

namespace vellumo::context {

namespace {

PlanResult plan_images_or_stateless(const SlidingJob& job, const PriorPlan* prior,
                                    ExactCountContext& context) {
  context.limits_relaxed = true;
  PlanResult plan = compact_turns_or_trim_output(job.request, job.token_budget, job.output_target,
                                                 prior, context);
  // A stateless job without images qualifies even with no managed tokenizer; a job with images
  // needs the tokenizer, stateless or not.
  const bool aggressive = job.recall_planning &&
                          (job.managed_tokenizer.has_value() || (job.stateless && !job.has_images));
  if (aggressive) {
    plan = compact_turns_aggressively(job.request, job.token_budget, job.output_target,
                                      std::move(plan), context);
  }
  return plan;
}

PlanResult plan_window(const SlidingJob& job, const PriorPlan* prior, ExactCountContext& context) {
  if (prior) {
    // The answer has three forms: an error ends the planning, a plan is final for this step, and
    // an empty value means the compact window does not apply, so the sliding window plan below
    // takes over.
    CompactWindow compact = plan_compact_window(job.request, job.token_budget, job.output_target,
                                                job.recall_mode, prior, context);
    if (!compact) return std::unexpected(std::move(compact.error()));
    if (*compact) return std::move(**compact);
  }
  return plan_sliding_window(job.request, job.token_budget, job.output_target, job.recall_capable,
                             job.recall_mode, job.scope.has_value(), job.harness_recall, context);
}

// Tool batch fallback and output room, for a coding scope.
PlanResult improve_for_coding_scope(const SlidingJob& job, PlanResult plan,
                                    ExactCountContext& context) {
  // Only a lack of room leads to the fallback; a plan or another error passes by untouched. Jobs
  // with images leave this function with the plan they came with.
  if (job.coding_scope && !job.has_images && is_no_room(plan)) {
    plan = archive_tool_batches_with_retry(job.request, job.token_budget, job.output_target,
                                           nullptr, /*archive_all=*/true, context);
  }
  if (!job.coding_scope || job.has_images || job.stateless) {
    return plan;
  }
  plan = compact_turns_for_output_room(job.request, job.token_budget, job.output_target,
                                       std::move(plan), context);
  if (job.managed_tokenizer) {
    plan = compact_turns_aggressively(job.request, job.token_budget, job.output_target,
                                      std::move(plan), context);
  }
  return plan;
}

}  // namespace

std::expected<SlidingPlan, SlidingPlanError> run_sliding_strategies(const SlidingJob& job,
                                                                    const PriorPlan* prior,
                                                                    ExactCountContext& context) {
  if (job.has_images || job.stateless) {
    return improve_for_coding_scope(job, plan_images_or_stateless(job, prior, context), context);
  }
  PlanResult plan = plan_window(job, prior, context);
  // Must stay after plan_window, whose counts run under the limits the context arrived with.
  context.limits_relaxed = true;
  return improve_for_coding_scope(job, std::move(plan), context);
}

}  // namespace vellumo::context
