// POST /v1/systemone: the gates, the provider exchange under the one permit, the calibration
// and the recording of the outcome.
#include <limits>

#include "api/json_response.h"
#include "base/clock.h"
#include "base/json_input.h"
#include "base/json_write.h"
#include "decision/abandoned_call.h"
#include "decision/answer_calibration.h"
#include "decision/decision_client.h"
#include "decision/decision_gates.h"
#include "decision/decision_permit.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_request.h"
#include "decision/decision_routes.h"
#include "decision/decision_stats.h"
#include "decision/provider_health.h"

namespace vellumo::decision {

namespace {

using Json = nlohmann::json;

// The gates that need no provider and are checked again after a probe: enabled, profile,
// main activity. None when all pass.
std::optional<std::string_view> settings_gates(const MainActivitySource& activity) {
  if (!decision_enabled()) {
    return "DECISION_DISABLED";
  }
  const auto profile = current_decision_profile();
  if (!profile) {
    return "INVALID_DECISION_PROFILE";
  }
  // The source is called anew each time, so the check after a probe sees the activity of that
  // moment.
  return main_activity_gate(activity(), *profile);
}

// The code of a provider's 503: its known reasons, else "PROVIDER_NOT_READY".
std::string_view unavailable_code(const std::optional<Json>& reply) {
  if (!reply || !reply->is_object()) {
    return "PROVIDER_NOT_READY";
  }
  const auto error = reply->find("error");
  if (error == reply->end() || !error->is_string()) {
    return "PROVIDER_NOT_READY";
  }
  // The one reason that gets a new name; those in the list below pass through unchanged. The
  // returned views point to literals, so they stay valid after `reply` is gone.
  if (*error == "DRAINING") {
    return "DECISION_DRAINING";
  }
  for (const std::string_view reason : {"GPU_COOLING", "RAM_PRESSURE", "VRAM_PRESSURE"}) {
    if (*error == reason) {
      return reason;
    }
  }
  return "PROVIDER_NOT_READY";
}

// A managed provider must say "ready" before it gets the questions.
boost::asio::awaitable<std::optional<std::string_view>> managed_readiness(
    HttpClient& client, const DecisionEndpoint& endpoint, const MainActivitySource& activity) {
  using Outcome = ProviderHealth::Outcome;
  const auto health = co_await probe_provider_health(client, endpoint);
  switch (health.outcome) {
    // An endpoint that cannot be reached counts as still starting, while one that answers without
    // being ready gets a different code.
    case Outcome::unreachable:
      co_return "DECISION_STARTING";
    case Outcome::invalid:
      co_return "INVALID_PROVIDER_RESPONSE";
    case Outcome::not_success:
    case Outcome::not_ready:
    case Outcome::deferred:
      co_return "PROVIDER_NOT_READY";
    case Outcome::ready:
      break;
  }
  // The probe may have waited: what it waited for may have changed.
  co_return settings_gates(activity);
}

// Sends the questions and turns the provider's answer into the client's.
boost::asio::awaitable<api::CompleteResponse> ask_provider(HttpClient& client,
                                                           const DecisionEndpoint& endpoint,
                                                           const Json& request) {
  auto post = provider_request(endpoint, "POST", "/v1/systemone");
  post.headers.push_back({"Content-Type", "application/json"});
  post.body = to_compact(request);
  auto answer = co_await send_to_provider(client, std::move(post));
  if (!answer) {
    co_return decision_error("PROVIDER_UNAVAILABLE");
  }
  // 503 and 429 must be handled before the general status test, which would turn both into
  // "PROVIDER_REJECTED". Only for 503 is the body of a failed answer read, because it names the
  // reason.
  if (answer->status == 503) {
    co_return decision_error(unavailable_code(co_await read_provider_reply(*answer)));
  }
  // The same code as for a permit that is taken, so the client sees one kind of busy wherever it
  // arose.
  if (answer->status == 429) {
    co_return decision_error("DECISION_BUSY");
  }
  if (!is_success_status(answer->status)) {
    co_return decision_error("PROVIDER_REJECTED");
  }
  auto reply = co_await read_provider_reply(*answer);
  if (!reply) {
    co_return decision_error("INVALID_PROVIDER_RESPONSE");
  }
  // The answers are calibrated against the questions in `request`. A reply that is readable but
  // does not pass gets the same code as an unreadable one.
  auto calibrated = calibrate_provider_answers(request, std::move(*reply));
  if (!calibrated) {
    co_return decision_error("INVALID_PROVIDER_RESPONSE");
  }
  co_return api::json_response(http::status::ok, *calibrated);
}

// Every gate in order, then the exchange; the permit is given back on every way out.
boost::asio::awaitable<api::CompleteResponse> systemone_exchange(
    const Json& request, const MainActivitySource& activity) {
  // Tested ahead of the request's form, so a malformed request also gets "DECISION_DISABLED" while
  // decisions are off. settings_gates alone would report it only after the validation.
  if (!decision_enabled()) {
    co_return decision_error("DECISION_DISABLED");
  }
  if (!validate_decision_request(request)) {
    co_return decision_error("INVALID_DECISION_REQUEST");
  }
  if (const auto gate = settings_gates(activity)) {
    co_return decision_error(*gate);
  }
  // Taken after the cheap gates, so a request they refuse never holds the permit. It must stay a
  // named local: it lives in the coroutine frame and so covers the probe and the whole exchange. A
  // request that finds it taken is refused at once instead of queued.
  const auto permit = DecisionPermit::try_take();
  if (!permit) {
    co_return decision_error("DECISION_BUSY");
  }
  const auto client = decision_http_client();
  if (!client) {
    co_return decision_error("PROVIDER_UNAVAILABLE");
  }
  const auto endpoint = ensure_decision_provider(true);
  if (!endpoint) {
    co_return decision_error(endpoint.error());
  }
  // Only in automatic mode is the provider probed first; otherwise the questions go out without a
  // readiness check.
  if (decision_automatic_enabled()) {
    if (const auto refusal = co_await managed_readiness(**client, *endpoint, activity)) {
      co_return decision_error(*refusal);
    }
  }
  // The setting may have changed since the first test, while the provider was being made available
  // or probed. This is the last look at it before the questions are sent.
  if (!decision_enabled()) {
    co_return decision_error("DECISION_DISABLED");
  }
  // Awaited here instead of handing the awaitable on, because ask_provider holds references to the
  // client and endpoint of this frame, and the permit must last until the answer is read.
  co_return co_await ask_provider(**client, *endpoint, request);
}

// The largest answer the router's in-process call reads back.
constexpr std::size_t kRouterReplyLimit = 65'536;

}  // namespace

boost::asio::awaitable<SystemOneReply> call_systemone(MainActivitySource activity,
                                                      const nlohmann::json& request) {
  const auto answer = co_await systemone_call(request, std::move(activity));
  SystemOneReply reply{.status = static_cast<std::uint16_t>(answer.status), .body = std::nullopt};
  // An answer above the limit, or one that is not valid JSON, leaves `body` empty; the status is
  // passed on either way, so the caller must check both.
  if (answer.body.size() <= kRouterReplyLimit) {
    if (auto body = parse_json_input(answer.body)) {
      reply.body = std::move(*body);
    }
  }
  co_return reply;
}

// Both parameters are taken by value: they live in this coroutine's frame, and systemone_exchange
// works on references to them across its suspensions.
boost::asio::awaitable<api::CompleteResponse> systemone_call(nlohmann::json request,
                                                             MainActivitySource activity) {
  // Read before the gates, so the recorded time covers the whole call. The monotonic clock keeps
  // changes of the wall clock out of it.
  const auto started = system_clock().monotonic_now();
  auto answer = co_await systemone_exchange(request, activity);
  // Placed ahead of the recording, so a call that ends here adds no outcome to the statistics.
  co_await stop_when_abandoned();
  if (answer.body.size() > kDecisionBodyLimit) {
    co_return decision_error("INVALID_DECISION_RESPONSE");
  }
  const auto body = parse_json_input(answer.body);
  // Refusals by the gates arrive here as ordinary answers and are recorded like provider answers.
  // A body that cannot be parsed is recorded as JSON null.
  record_decision_outcome(static_cast<std::uint16_t>(answer.status), body.value_or(Json()),
                          elapsed_ms(system_clock(), started));
  co_return answer;
}

}  // namespace vellumo::decision
