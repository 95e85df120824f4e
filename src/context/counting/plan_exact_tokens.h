#pragma once
// The planner's exact counter: the engine's input tokens for one candidate request, with the
// run's memo, its deadline and call limits, and the waits of transient guard refusals.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "context/counting/context_budget_error.h"
#include "context/counting/exact_count_context.h"

namespace vellumo::context {

using ExactCount = std::expected<std::uint32_t, ContextBudgetError>;

// The exact count of `candidate` (a whole chat request body). A candidate whose compact JSON
// was counted before in the run is answered from the memo without any check or request;
// otherwise, before each native request: the call limits of recall planning (SearchLimit at 40
// requests or 65 s of active time unless relaxed, at 64 in any case, RAM-pressure repeats not
// counted), then the deadline (TokenizerTimeout "planner_deadline"). Each request's time-out
// is the body size's cap clipped to the time left. Retried: a RAM-pressure pause (up to 24
// waits of 5 s, taken out of the active time), a cooling, telemetry or vision-memory refusal
// (2 s, then 5 s, while 5 s and then 8 s remain), and with a coding scope one time-out while
// nothing else was retried and 3 s remain. Waits stop with Cancelled within one 250 ms tick
// of the cancel flag. Only successful counts enter the memo (at most 256 of them).
// REQUIRES: runs on a blocking-pool thread, never on one that drives async tasks.
// The memo is looked up by a digest the compact text is written into, never held whole: a hit
// writes no request body.
ExactCount plan_exact_tokens(ExactCountContext& context, const nlohmann::json& candidate);

// plan_exact_tokens of a candidate whose messages' compact texts are known, its body put
// together from them. REQUIRES: `candidate` is an object whose "messages" is an array of
// `message_texts.size()` elements, `*message_texts[i]` the compact text of element i.
ExactCount plan_exact_tokens(ExactCountContext& context, const nlohmann::json& candidate,
                             std::span<const std::string* const> message_texts);

}  // namespace vellumo::context
