#pragma once
// The one throw-away chat request that warms the engine's prompt cache with a prefix.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::engine {

// POSTs `body` as JSON to `url` with `timeout_seconds` for the whole exchange and reads the
// whole answer, which is discarded. Errors: "Warmup request failed: <why>" (no answer head,
// the time-out included), "Backend declined the warmup (HTTP <status>)" for a status outside
// 200..299 (its body is not read), "Incomplete warmup response: <why>". Dropping the await
// abandons the request and its connection. Runs on the async run time; takes no lock.
boost::asio::awaitable<Result<void>> send_backend_warmup(HttpClient& client, std::string url,
                                                         const nlohmann::json& body,
                                                         std::uint64_t timeout_seconds);

}  // namespace vellumo::engine
