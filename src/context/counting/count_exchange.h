#pragma once
// One request to an input-token count endpoint, with its reply read whole, and the reading of
// the count out of a reply. Shared by the planner's native count and the one-shot count.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::context {

// A reply of a count endpoint.
struct CountReply {
  int status = 0;
  // The whole body; an error (the client's failure text) when the reply arrived but its body
  // could not be read to the end.
  Result<std::string> body;
};

// POST `body` to `url` with "Content-Type: application/json", `bearer_token` as
// "Authorization: Bearer <token>" when given, and `timeout` over the whole exchange.
HttpRequest count_request(std::string url, std::string body,
                          std::optional<std::string> bearer_token,
                          std::chrono::milliseconds timeout);

// Sends `request` and reads its reply. Errors: the request could not be sent or no reply head
// arrived (the client's failure text, kRequestTimedOut for a time-out).
// REQUIRES: `client` outlives the await.
boost::asio::awaitable<Result<CountReply>> exchange_count(HttpClient& client, HttpRequest request);

// 404 or 405: the engine has no such count endpoint.
bool lacks_count_endpoint(int status);

// The member "input_tokens" of a reply body when the body is JSON and that member an unsigned
// integer above 0; none otherwise.
std::optional<std::uint64_t> reported_input_tokens(const std::string& body);

}  // namespace vellumo::context
