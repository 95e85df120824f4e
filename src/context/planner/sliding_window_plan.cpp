/*
 * Builds a window plan in stages, from the cheapest acceptable fit to tighter ones. The recall
 * flags and the scope choose the entry route; a scoped harness job tries the compact window, then
 * the offload fit, and goes on to the improvement ladder only when that fit is large or short of
 * output. The ladder works on shortened copies of the request, so a winning plan has its archived
 * messages put back to the client's originals before it is returned.
 */
#include "context/planner/sliding_window_plan.h"

#include <array>
#include <vector>

#include "context/compaction/compact_window.h"
#include "context/compaction/tool_batch_archive.h"
#include "context/counting/output_grant.h"
#include "context/counting/token_budget.h"
#include "context/excerpts/condensed_copy.h"
#include "context/excerpts/tool_output_excerpts.h"
#include "context/recall/recall_references.h"
#include "context/selection/context_window_selection.h"
#include "context/selection/offload_ladder.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

constexpr std::uint64_t kKeptUserTurns = 2;

// The order is a preference, since the first rung that improves the plan wins. The first six rungs
// tighten `result_limit` alone; the last three also set `current_result_limit`, and start again
// from a looser 2048 for the other limit.
constexpr std::array<ToolOutputRung, 9> kImprovementLadder{{{kNoExcerptLimit, kNoExcerptLimit},
                                                            {8192, kNoExcerptLimit},
                                                            {4096, kNoExcerptLimit},
                                                            {2048, kNoExcerptLimit},
                                                            {1024, kNoExcerptLimit},
                                                            {512, kNoExcerptLimit},
                                                            {2048, 8192},
                                                            {1024, 4096},
                                                            {512, 2048}}};

// Output room outranks input size: 8000 output tokens with 50000 input beat 4000 with 20000. At
// equal output the smaller input wins, and a full tie goes to the candidate.
bool improves(const SlidingPlan& candidate, const SlidingPlan& plan) {
  return candidate.output_tokens > plan.output_tokens ||
         (candidate.output_tokens == plan.output_tokens &&
          candidate.input_tokens_after <= plan.input_tokens_after);
}

// A tighter window than `fitted` along the improvement ladder, then batch archiving.
PlanResult improve_window(const json& request, std::uint32_t token_budget,
                          std::uint32_t output_target, bool recall_mode, PlanResult fitted,
                          ExactCountContext& context) {
  const std::uint32_t window = working_window(token_budget, output_target);
  // A window no larger than the output target plus the margin would leave nothing for input.
  if (window <= add_tokens(output_target, kPlanMargin)) return fitted;
  std::vector<std::uint64_t> turns;
  if (recall_mode) {
    auto references = extract_recall_references(request, true);
    // Without the list of referenced turns a tighter selection could not protect them, so the
    // fitted plan is kept.
    if (!references) return fitted;
    turns = std::move(*references);
  }
  const auto originals = request_messages(request);
  for (std::size_t rung = 0; rung < kImprovementLadder.size(); ++rung) {
    const ShortenedRequest cut =
        offload_tool_outputs(request, kImprovementLadder[rung].result_limit,
                             kImprovementLadder[rung].current_result_limit, {});
    // Rung 0 sets no limits and tries the request as it is. A later rung that shortened nothing
    // would only repeat that attempt, so its count is saved.
    if (rung > 0 && cut.indices.empty()) continue;
    WindowSelection selected = select_context_window_compact(
        cut.request, window, output_target, kPlanMargin, kKeptUserTurns, turns, context);
    // A failed selection is not an error here; it just moves on to the next rung.
    if (!selected || !improves(*selected, *fitted)) continue;
    // Restoring comes first because the next call reads `archived` to work out the offloaded
    // originals.
    restore_archived_originals(*selected, originals);
    selected->offloaded = collect_offloaded_originals(cut.indices, selected->archived, originals);
    selected->recalled_turns = turns.size();
    return std::move(*selected);
  }
  if (fitted->output_tokens >= output_target) return fitted;
  PlanResult archived =
      archive_tool_batches_with_retry(request, token_budget, output_target, nullptr, true, context);
  // Batch archiving is accepted only at the full output target; with a target of 8000, a plan
  // reaching 7000 is dropped for `fitted`. A lack of room also falls back to `fitted`, but other
  // errors are passed on.
  if (archived && archived->output_tokens == output_target) return archived;
  if (!archived && !is_no_room(archived)) return archived;
  return fitted;
}

}  // namespace

PlanResult plan_sliding_window(const json& request, std::uint32_t token_budget,
                               std::uint32_t output_target, bool recall_capable, bool recall_mode,
                               bool has_scope, bool harness_recall, ExactCountContext& context) {
  if (!harness_recall) {
    return fit_window_with_tool_offload(request, token_budget, output_target, recall_capable,
                                        recall_mode, has_scope, context);
  }
  if (!recall_capable) {
    PlanResult selected = select_context_window_with_recall(
        request, token_budget, output_target, kPlanMargin, recall_mode, has_scope, context);
    // Plans of this route report no offloaded messages, whatever the selection filled in.
    if (selected) selected->offloaded.clear();
    return selected;
  }
  if (has_scope) {
    CompactWindow compact =
        plan_compact_window(request, token_budget, output_target, recall_mode, nullptr, context);
    if (!compact) return std::unexpected(compact.error());
    if (*compact) return std::move(**compact);
  }
  PlanResult fitted = fit_window_with_tool_offload(request, token_budget, output_target, true,
                                                   recall_mode, has_scope, context);
  if (!fitted) {
    // Only protected context that is too large leads to archiving, here with `archive_all` false,
    // unlike the call in improve_window. Other errors, and those of a job without a scope, are
    // returned as they are.
    if (has_scope && failed_with(fitted, Kind::ProtectedContextTooLarge)) {
      return archive_tool_batches_with_retry(request, token_budget, output_target, nullptr, false,
                                             context);
    }
    return fitted;
  }
  // With a scope, 40960 input tokens and the full output target are good enough; 40961 input
  // tokens, or one output token too few, go on to improve_window.
  if (!has_scope ||
      (fitted->input_tokens_after <= kSoftInputTarget && fitted->output_tokens == output_target)) {
    return fitted;
  }
  return improve_window(request, token_budget, output_target, recall_mode, std::move(fitted),
                        context);
}

}  // namespace vellumo::context
