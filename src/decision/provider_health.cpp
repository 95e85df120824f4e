/*
 * Sends one GET /health and sorts the answer by the first test it fails: no answer, error status,
 * unreadable body, then the "status" word.
 */
#include "decision/provider_health.h"

#include "decision/decision_client.h"
#include "decision/decision_provider_manager.h"

namespace vellumo::decision {

boost::asio::awaitable<ProviderHealth> probe_provider_health(HttpClient& client,
                                                             const DecisionEndpoint& endpoint) {
  using Outcome = ProviderHealth::Outcome;
  auto answer = co_await send_to_provider(client, provider_request(endpoint, "GET", "/health"));
  if (!answer) {
    co_return ProviderHealth{.outcome = Outcome::unreachable};
  }
  if (!is_success_status(answer->status)) {
    co_return ProviderHealth{.outcome = Outcome::not_success};
  }
  auto reply = co_await read_provider_reply(*answer);
  if (!reply) {
    co_return ProviderHealth{.outcome = Outcome::invalid};
  }
  // A reply such as [] or 3 has no members, so it takes end() and falls out as not_ready.
  const auto status = reply->is_object() ? reply->find("status") : reply->end();
  if (status == reply->end() || !status->is_string()) {
    co_return ProviderHealth{.outcome = Outcome::not_ready};
  }
  if (*status == "ready") {
    // Only this word marks the endpoint; deferred hands its reply back without doing so.
    mark_decision_provider_ready(endpoint);
    co_return ProviderHealth{.outcome = Outcome::ready, .reply = std::move(*reply)};
  }
  if (*status == "deferred") {
    co_return ProviderHealth{.outcome = Outcome::deferred, .reply = std::move(*reply)};
  }
  co_return ProviderHealth{.outcome = Outcome::not_ready};
}

}  // namespace vellumo::decision
