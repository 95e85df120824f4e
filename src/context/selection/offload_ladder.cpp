/*
 * Finds a window for a request that is too large by giving up output room first and tool output
 * detail second. fit_window_with_tool_offload tries the uncut request through
 * select_window_or_trim_output, then repeats that with ever shorter tool outputs. Only
 * ProtectedContextTooLarge leads to a further attempt; any other error goes straight back to the
 * caller. All counts go through the one ExactCountContext passed in.
 */
#include "context/selection/offload_ladder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "context/counting/output_grant.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/excerpts/condensed_copy.h"
#include "context/excerpts/tool_output_excerpts.h"
#include "context/selection/context_window_selection.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

// Ordered from the mildest cut to the hardest, because the first rung that fits wins. The first
// four rungs leave the second limit off; the fifth keeps 2048 for the first and brings in 16384
// for the second.
constexpr std::array<ToolOutputRung, 8> kOffloadLadder{{{16384, kNoExcerptLimit},
                                                        {8192, kNoExcerptLimit},
                                                        {4096, kNoExcerptLimit},
                                                        {2048, kNoExcerptLimit},
                                                        {2048, 16384},
                                                        {1024, 8192},
                                                        {512, 4096},
                                                        {512, 2048}}};

PlanResult failure(ContextBudgetError error) {
  return std::unexpected(SlidingPlanError::sliding(error));
}

PlanResult no_room() { return failure(ContextBudgetError::of(Kind::ProtectedContextTooLarge)); }

// The reserve the request leaves for a selection with a trimmed output.
std::uint32_t trimmed_reserve(std::uint32_t tokens, std::uint32_t token_budget,
                              std::uint32_t output_target) {
  // A target of 8000 gives a floor of 1024, a target of 500 a floor of 500. When output_room finds
  // no room the floor is still returned, so the selection can try to evict its way to it.
  const std::uint32_t floor = std::min(output_target, kPlanMargin);
  return output_room(tokens, token_budget, output_target, floor).value_or(floor);
}

}  // namespace

PlanResult select_window_or_trim_output(const json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, bool may_trim_output,
                                        bool recall_mode, bool has_scope,
                                        ExactCountContext& context) {
  PlanResult selected = select_context_window_with_recall(
      request, token_budget, output_target, kPlanMargin, recall_mode, has_scope, context);
  if (!may_trim_output || !failed_with(selected, Kind::ProtectedContextTooLarge)) return selected;
  const ExactCount tokens = plan_exact_tokens(context, request);
  if (!tokens) return failure(tokens.error());
  const std::uint32_t reserve = trimmed_reserve(*tokens, token_budget, output_target);
  // The reserve is written into a copy; the caller's request stays as it was.
  json trimmed = request;
  if (auto set = set_output(trimmed, reserve); !set) return failure(set.error());
  PlanResult window = select_context_window_with_recall(trimmed, token_budget, reserve, kPlanMargin,
                                                        recall_mode, has_scope, context);
  if (!window) return window;
  // Eviction may have freed more than the reserve, so the grant is worked out afresh from the
  // window's own count, up to the full target.
  const auto granted = output_room(window->input_tokens_after, token_budget, output_target,
                                   std::min(output_target, kPlanMargin));
  if (!granted) return no_room();
  // The outer result carries a counting error, the inner one is empty when the window does not fit
  // with this output. The plan's count and output are updated together only after both checks.
  const auto counted = count_with_output(window->request, *granted, token_budget, context);
  if (!counted) return failure(counted.error());
  if (!*counted) return no_room();
  window->input_tokens_after = **counted;
  window->output_tokens = *granted;
  return window;
}

PlanResult fit_window_with_tool_offload(const json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, bool may_trim_output,
                                        bool recall_mode, bool has_scope,
                                        ExactCountContext& context) {
  PlanResult window = select_window_or_trim_output(
      request, token_budget, output_target, may_trim_output, recall_mode, has_scope, context);
  if (!failed_with(window, Kind::ProtectedContextTooLarge) || !may_trim_output || !has_scope)
    return window;
  // Counted on the uncut request, since a fitted plan's own `input_tokens_before` describes the
  // shortened one and is overwritten below.
  const ExactCount tokens = plan_exact_tokens(context, request);
  if (!tokens) return failure(tokens.error());
  const auto originals = request_messages(request);
  for (const ToolOutputRung& rung : kOffloadLadder) {
    const ShortenedRequest cut =
        offload_tool_outputs(request, rung.result_limit, rung.current_result_limit, {});
    // A rung that cut nothing would only repeat the selection that has already failed.
    if (cut.indices.empty()) continue;
    PlanResult fitted = select_window_or_trim_output(cut.request, token_budget, output_target, true,
                                                     recall_mode, true, context);
    if (!fitted) {
      if (failed_with(fitted, Kind::ProtectedContextTooLarge)) continue;
      return fitted;
    }
    // The plan was built from shortened messages, so its archived entries are put back to the
    // client's texts before it is returned.
    restore_archived_originals(*fitted, originals);
    fitted->input_tokens_before = *tokens;
    fitted->offloaded = collect_indexed_originals(cut.indices, originals);
    return fitted;
  }
  return no_room();
}

}  // namespace vellumo::context
