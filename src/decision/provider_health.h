#pragma once
// One probe of the provider's GET /health, as both decision routes send it.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/http_client/http_client.h"
#include "decision/decision_endpoint.h"

namespace vellumo::decision {

struct ProviderHealth {
  enum class Outcome {
    unreachable,  // the request could not be sent or got no answer
    not_success,  // a status outside 2xx
    invalid,      // the body is not one JSON value within the limit
    not_ready,    // "status" missing, not a string, or another word
    deferred,     // "status" "deferred"
    ready,        // "status" "ready": the endpoint has been marked ready
  };
  Outcome outcome = Outcome::unreachable;
  nlohmann::json reply;  // the whole health reply, for deferred and ready
};

// Probes `endpoint` and marks the managed provider ready when it says "ready".
boost::asio::awaitable<ProviderHealth> probe_provider_health(HttpClient& client,
                                                             const DecisionEndpoint& endpoint);

}  // namespace vellumo::decision
