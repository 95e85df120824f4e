#pragma once
// The decision engine's one HTTP client for all traffic to the provider, and the requests and
// replies of that traffic. The client is built on first use, exactly once: a connect time-out of
// 2 s, no proxy (the provider is always on 127.0.0.1), no redirects; each request is bounded by
// 30 s in all, reading the whole reply included. A failed build is kept: every later use finds
// the client unavailable.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "base/timing.h"
#include "decision/decision_endpoint.h"

namespace vellumo::decision {

// The largest provider reply, decision request and decision answer: 8 MiB.
inline constexpr std::size_t kDecisionBodyLimit = 8'388'608;

// The client, or the text of its failed build. It runs its transfers on an io thread of its
// own, so it never depends on a caller's run time. Any thread.
Result<std::shared_ptr<HttpClient>> decision_http_client(const Timing& timing = {});

// `method` to `base_url` + `path`, with "Authorization: Bearer <key>" when the endpoint has a
// key, bounded by `timing.decision_request_timeout`; the caller adds a body.
HttpRequest provider_request(const DecisionEndpoint& endpoint, std::string_view method,
                             std::string_view path, const Timing& timing = {});

// A provider's answer whose body is still to be read.
struct ProviderAnswer {
  int status = 0;
  HttpStream stream;
};

// Sends `request`; the error when it could not be sent or no answer came (refused, timed out).
boost::asio::awaitable<Result<ProviderAnswer>> send_to_provider(HttpClient& client,
                                                                HttpRequest request);

// The answer's body as one JSON value; none when it exceeds kDecisionBodyLimit, its reading
// fails (the time-out included) or it is not JSON.
boost::asio::awaitable<std::optional<nlohmann::json>> read_provider_reply(ProviderAnswer& answer);

}  // namespace vellumo::decision
