/*
 * Chooses between turn compaction, a trimmed output and a plan that already exists. The first
 * strategy works from the bare request: it returns the request when it fits, else compacts, else
 * trims the output. The other two take over a previous result, return it early when it is good
 * enough or failed for a reason compaction cannot cure, and otherwise compact and compare output
 * tokens. All three compact the original request, not the previous plan's rewrite, and share one
 * counting context.
 */
#include "context/compaction/turn_compaction_strategies.h"

#include <algorithm>
#include <variant>

#include "context/compaction/turn_compaction_checks.h"
#include "context/counting/output_grant.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

constexpr std::uint32_t kEnoughOutput = 8192;

PlanResult failure(ContextBudgetError error) {
  return std::unexpected(SlidingPlanError::sliding(error));
}

PlanResult no_room() { return failure(ContextBudgetError::of(Kind::ProtectedContextTooLarge)); }

// The request itself with its output trimmed to what `tokens` of input leave.
PlanResult trim_output(const json& request, std::uint32_t tokens, std::uint32_t token_budget,
                       std::uint32_t output_target, ExactCountContext& context) {
  // The minimum grant is capped by the target, so a target of 500 asks for at least 500 and not
  // for the whole margin.
  const auto granted =
      output_room(tokens, token_budget, output_target, std::min(output_target, kPlanMargin));
  if (!granted) return no_room();
  json trimmed = request;
  // The count is taken again with the granted output in place; an empty count, unlike an error,
  // means that even this does not fit.
  const auto counted = count_with_output(trimmed, *granted, token_budget, context);
  if (!counted) return failure(counted.error());
  if (!*counted) return no_room();
  return SlidingPlan{.request = std::move(trimmed),
                     .input_tokens_before = tokens,
                     .input_tokens_after = **counted,
                     .output_tokens = *granted};
}

}  // namespace

PlanResult compact_turns_or_trim_output(const json& request, std::uint32_t token_budget,
                                        std::uint32_t output_target, const PriorPlan* prior,
                                        ExactCountContext& context) {
  if (auto valid = validate_message_structure(request); !valid) return failure(valid.error());
  const ExactCount tokens = plan_exact_tokens(context, request);
  if (!tokens) return failure(tokens.error());
  if (fits_budget(*tokens, output_target, kPlanMargin, token_budget)) {
    return SlidingPlan{.request = request,
                       .input_tokens_before = *tokens,
                       .input_tokens_after = *tokens,
                       .output_tokens = output_target};
  }
  PlanResult compacted =
      compact_conversation_turns(request, token_budget, output_target, prior, false, context);
  // Only this one kind leads to trimming; a SearchLimit failure is returned as it is.
  if (!failed_with(compacted, Kind::ProtectedContextTooLarge)) return compacted;
  return trim_output(request, *tokens, token_budget, output_target, context);
}

PlanResult compact_turns_for_output_room(const json& request, std::uint32_t token_budget,
                                         std::uint32_t output_target, PlanResult previous,
                                         ExactCountContext& context) {
  if (!previous && !is_no_room(previous)) return previous;
  // With a target of 4096 a previous 4096 is enough; with a target of 32000, 8192 already is.
  if (previous && previous->output_tokens >= std::min(output_target, kEnoughOutput))
    return previous;
  PlanResult compacted =
      compact_conversation_turns(request, token_budget, output_target, nullptr, false, context);
  if (!previous) return compacted;
  if (compacted) {
    // A tie keeps the previous plan.
    return compacted->output_tokens > previous->output_tokens ? std::move(compacted)
                                                              : std::move(previous);
  }
  // An error other than lack of room replaces even a usable previous plan.
  return is_no_room(compacted) ? std::move(previous) : std::move(compacted);
}

PlanResult compact_turns_aggressively(const json& request, std::uint32_t token_budget,
                                      std::uint32_t output_target, PlanResult previous,
                                      ExactCountContext& context) {
  // This must come before the checks below: turned into a no-room failure, a plan with changed
  // image parts passes the next line and cannot be returned for its large output.
  if (previous && !same_image_parts(request, previous->request)) previous = no_room();
  if (!previous && !is_no_room(previous)) return previous;
  if (previous && previous->output_tokens >= output_target) return previous;
  PlanResult compacted =
      compact_conversation_turns(request, token_budget, output_target, nullptr, true, context);
  // Here a previous plan survives every compaction error. Without one, a no-room result gives back
  // the previous failure, and other errors are passed on.
  if (!compacted) return is_no_room(compacted) || previous ? std::move(previous) : compacted;
  if (same_image_parts(request, compacted->request) &&
      (!previous || compacted->output_tokens > previous->output_tokens)) {
    return compacted;
  }
  // Reached when the rewrite changed the image parts or granted no more than before; `previous`
  // may still be the no-room failure.
  return previous;
}

}  // namespace vellumo::context
