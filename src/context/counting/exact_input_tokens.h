#pragma once
// The one-shot exact input-token count of a chat request: the engine's own count of the body it
// would be sent, for exact context admission, the archive continuation guidance check and the
// archive echo continuation. Plain error texts; nothing is retried or logged here.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::context {

// POSTs the compact JSON text of `body` to `base_url` (trailing "/" removed) +
// "/chat/completions/input_tokens", with `key` as bearer token when given, and answers the
// reply's "input_tokens" (above 0). Without a key, a 404 or 405 is asked once at
// "<base>/responses/input_tokens" with the body converted by to_responses_input_items and no
// credential. `timeout` bounds each request, the reply included (Timing::exact_input_count).
// The whole-body work (the body's text, and its conversion for the second request) runs on
// `body_work` while the count waits (a large body's on the blocking pool: it takes about a
// second per 100 MB), inline without one.
// Errors: "transport" (not sent, or no reply in time), "invalid_response" (a success without a
// whole JSON body holding a usable count), "http:<status>" (any other status).
// REQUIRES: `client` and `body` outlive the await.
boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_exact(
    HttpClient& client, std::string base_url, std::optional<std::string> key,
    const nlohmann::json& body, std::chrono::milliseconds timeout,
    std::optional<boost::asio::any_io_executor> body_work = std::nullopt);

// The exact count of one pipeline step: count_input_tokens_exact without a key, for a base URL
// whose trailing "/" are already removed. REQUIRES: as count_input_tokens_exact.
boost::asio::awaitable<Result<std::uint64_t>> count_input_tokens_for_step(
    HttpClient& client, std::string base_url, const nlohmann::json& body,
    std::chrono::milliseconds timeout, std::optional<boost::asio::any_io_executor> body_work);

}  // namespace vellumo::context
