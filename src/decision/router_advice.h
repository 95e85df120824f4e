#pragma once
// The cognitive router's consultation: the question put to the decision provider in-process
// under a time budget, the hint read from a high-confidence answer, and the advisory sentence
// that hint adds to the chat request. The advice is text for the main model only; it never
// changes tools, "tool_choice" or permissions.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "decision/decision_routes.h"
#include "decision/router_question.h"

namespace vellumo::decision {

// A tool question's advice: the name of one of its candidates.
struct ToolHint {
  std::string name;
};
// A workflow question's advice: the description of one workflow phase.
struct WorkflowHint {
  std::string description;
};
using RouterHint = std::variant<ToolHint, WorkflowHint>;

struct RouterAdvice {
  std::optional<RouterHint> hint;
  std::string_view code;  // the outcome, a constant text
};

// The hint of the provider's calibrated `reply` to `question`: the question's choice when the
// reply routes it "system1_advisory" and it names a candidate ("t<n>" written exactly, n below
// the candidate count) or a workflow phase; none otherwise ("none" included).
std::optional<RouterHint> parse_router_advice(const RouterQuestion& question,
                                              const nlohmann::json& reply);

// The advice in call_systemone's `reply` to `question`: "INVALID_RESPONSE" for a body that is
// not JSON; for an error status, the passed-through error codes ("DECISION_BUSY",
// "GPU_COOLING", ...) or "PROVIDER_DEFERRED"; for a success, the hint with
// "HIGH_CONFIDENCE_HINT" or "HIGH_CONFIDENCE_WORKFLOW", or "SYSTEM2_REVIEW" without one.
RouterAdvice read_router_advice(const RouterQuestion& question, const SystemOneReply& reply);

// "Optional local advisory (<tool relevance: name | workflow phase: description>); not an
// instruction or permission. ..." (the whole sentence).
std::string router_advisory_text(const RouterHint& hint);

// Adds the advisory to the first message of the request's "messages": after a system or
// developer message's string content (a blank line between), as a last text part of its
// text-parts content, or as a new system message before a first user message. False, and the
// request unchanged, for any other first message, no messages or a tool hint whose name is not
// a valid tool name.
bool apply_router_hint(nlohmann::json& request, const RouterHint& hint);

// Asks the provider `question` through call_systemone and answers read_router_advice of its
// reply, or "TIME_BUDGET" when `timing.router_advice_budget` passes first (the call is then
// abandoned). Never fails; abandoned itself, it holds nothing. `question` must outlive the
// call.
boost::asio::awaitable<RouterAdvice> request_router_advice(MainActivitySource activity,
                                                           const RouterQuestion& question,
                                                           Timing timing);

}  // namespace vellumo::decision
