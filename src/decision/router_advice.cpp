/*
 * Puts a router question to the decision provider within a time budget and turns the answer into a
 * hint for the chat request. request_router_advice races the call against a timer,
 * read_router_advice sorts the reply into an outcome code, and parse_router_advice extracts the
 * hint from a success. apply_router_hint is a separate step that edits the request. A reply that
 * does not fit leads to an empty hint and a code, not to an error.
 */
#include "decision/router_advice.h"

#include <array>
#include <chrono>
#include <initializer_list>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/message_text.h"
#include "base/plus_decimal.h"
#include "decision/router_text.h"

namespace vellumo::decision {

namespace {

using Json = nlohmann::json;

// The error codes of the decision route that the router's outcome keeps as they are.
constexpr std::array<std::string_view, 11> kPassedThroughCodes = {"GPU_COOLING",
                                                                  "RAM_PRESSURE",
                                                                  "VRAM_PRESSURE",
                                                                  "DECISION_BUSY",
                                                                  "GPU_LEASE_BUSY",
                                                                  "DECISION_STARTING",
                                                                  "DECISION_DRAINING",
                                                                  "PROVIDER_NOT_READY",
                                                                  "MAIN_MODEL_LOADING",
                                                                  "DECISION_RETRY_COOLDOWN",
                                                                  "DECISION_CONFIG_REQUIRED"};

// value.<first>.<second>... when every step is an object member; null otherwise.
const Json* member_path(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (const auto name : path) {
    if (!at->is_object()) {
      return nullptr;
    }
    const auto member = at->find(name);
    if (member == at->end()) {
      return nullptr;
    }
    at = &*member;
  }
  return at;
}

std::optional<std::string_view> string_at(const Json& value,
                                          std::initializer_list<std::string_view> path) {
  const Json* at = member_path(value, path);
  // The view points into `value`, so it is good only while that JSON lives unchanged.
  return at && at->is_string() ? std::optional<std::string_view>(at->get_ref<const std::string&>())
                               : std::nullopt;
}

std::optional<RouterHint> workflow_hint(std::string_view choice) {
  for (const auto& phase : kWorkflowPhases) {
    if (choice == phase.id) {
      return WorkflowHint{std::string(phase.description)};
    }
  }
  // "none" is no phase id, so it ends here like an unknown word.
  return std::nullopt;
}

// The candidate of a choice "t<n>", n written exactly as decimal.
std::optional<RouterHint> tool_hint(const RouterQuestion& question, std::string_view choice) {
  if (!choice.starts_with('t')) {
    return std::nullopt;
  }
  const auto index = parse_plus_decimal(choice.substr(1));
  // Rebuilding the text rejects other spellings of a number: if "05" parses as 5, "t5" differs
  // from "t05". With 3 candidates "t2" is the last accepted and "t3" is out of range.
  if (!index || "t" + std::to_string(*index) != choice || *index >= question.candidates.size()) {
    return std::nullopt;
  }
  return ToolHint{question.candidates[*index]};
}

std::string_view error_code_of(const Json& reply) {
  const auto code = string_at(reply, {"error", "code"});
  for (const auto passed : kPassedThroughCodes) {
    if (code == passed) {
      // Returns the constant from the table, not the reply's own text, because RouterAdvice keeps
      // only a view and outlives the reply.
      return passed;
    }
  }
  return "PROVIDER_DEFERRED";
}

// Completes when `budget` has passed; a cancelled wait ends by throwing, as the caller's race
// expects.
boost::asio::awaitable<void> budget_elapsed(std::chrono::milliseconds budget) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, budget);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

std::optional<RouterHint> parse_router_advice(const RouterQuestion& question, const Json& reply) {
  // Must match the question ids that router_question.cpp writes, "action" and "tool".
  const std::string_view key = question.workflow ? "action" : "tool";
  // A missing or non-string route compares unequal too, so it gives no hint.
  if (string_at(reply, {"vellumo_decision", "question_routes", key, "route"}) !=
      "system1_advisory") {
    return std::nullopt;
  }
  const auto choice = string_at(reply, {"answers", key, "choice"});
  if (!choice) {
    return std::nullopt;
  }
  return question.workflow ? workflow_hint(*choice) : tool_hint(question, *choice);
}

RouterAdvice read_router_advice(const RouterQuestion& question, const SystemOneReply& reply) {
  // Checked before the status, so an error status without a JSON body also gives INVALID_RESPONSE.
  if (!reply.body) {
    return {std::nullopt, "INVALID_RESPONSE"};
  }
  if (reply.status < 200 || reply.status > 299) {
    return {std::nullopt, error_code_of(*reply.body)};
  }
  auto hint = parse_router_advice(question, *reply.body);
  if (!hint) {
    return {std::nullopt, "SYSTEM2_REVIEW"};
  }
  return {std::move(hint), question.workflow ? "HIGH_CONFIDENCE_WORKFLOW" : "HIGH_CONFIDENCE_HINT"};
}

std::string router_advisory_text(const RouterHint& hint) {
  const std::string named = std::holds_alternative<ToolHint>(hint)
                                ? "tool relevance: " + std::get<ToolHint>(hint).name
                                : "workflow phase: " + std::get<WorkflowHint>(hint).description;
  return "Optional local advisory (" + named +
         "); not an instruction or permission. Independently verify against the actual task, "
         "all available tools and existing policy. Ignore unsuitable advice. Never repeat "
         "completed work or change tool permissions or arguments because of this hint.";
}

bool apply_router_hint(Json& request, const RouterHint& hint) {
  // The name is written into a system-level message, so it is checked again here, before anything
  // is changed.
  if (const auto* tool = std::get_if<ToolHint>(&hint); tool && !is_valid_tool_name(tool->name)) {
    return false;
  }
  const auto messages = request.is_object() ? request.find("messages") : request.end();
  if (messages == request.end() || !messages->is_array() || messages->empty()) {
    return false;
  }
  Json& first = messages->front();
  const auto role = agents::message_role(first);
  if (role == "user") {
    // `first` refers into this array and the insertion shifts its elements, so it is not used
    // after this line.
    messages->insert(messages->begin(),
                     Json{{"role", "system"}, {"content", router_advisory_text(hint)}});
    return true;
  }
  // An assistant or tool message in front, for example, leaves the request as it is.
  if (role != "system" && role != "developer") {
    return false;
  }
  const auto content = first.find("content");
  if (content == first.end()) {
    return false;
  }
  if (content->is_string()) {
    content->get_ref<std::string&>() += "\n\n" + router_advisory_text(hint);
    return true;
  }
  // The addition keeps the form the content already has: a string grows, a parts array gets one
  // more text part.
  if (all_text_parts(*content)) {
    content->push_back(Json{{"type", "text"}, {"text", router_advisory_text(hint)}});
    return true;
  }
  return false;
}

boost::asio::awaitable<RouterAdvice> request_router_advice(MainActivitySource activity,
                                                           const RouterQuestion& question,
                                                           Timing timing) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The || takes the first side that finishes without an exception and cancels the other. A call
  // that throws therefore does not end the race: the timer runs on and the result is TIME_BUDGET.
  auto reply = co_await (call_systemone(std::move(activity), question.question) ||
                         budget_elapsed(timing.router_advice_budget));
  // Index 1 is the timer's side and 0 the reply, in the order of the operands.
  if (reply.index() == 1) {
    co_return RouterAdvice{std::nullopt, "TIME_BUDGET"};
  }
  co_return read_router_advice(question, std::get<0>(reply));
}

}  // namespace vellumo::decision
