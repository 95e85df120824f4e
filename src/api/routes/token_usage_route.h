#pragma once
// GET /v1/vellumo/token-usage?days=<n>: the token-usage report of the last days. The parts that
// need no socket (reading the query, building the answer's body) and the handler around them,
// which runs the report on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "api/http_types.h"

namespace vellumo::api {

// The route's query.
struct TokenUsageQuery {
  std::optional<std::uint32_t> days;  // absent: kDefaultUsageDays
};

// Reads the query from its percent-decoded pairs, in order; keys other than "days" are
// ignored. Error, the whole text of the 400 (plain-text) answer: "Failed to deserialize query
// string: " and the reason: "cannot parse integer from empty string", "invalid digit found in
// string" (anything but the digits 0-9, a sign included), "number too large to fit in target
// type" (above 4294967295), "duplicate field `days`".
Result<TokenUsageQuery> parse_token_usage_query(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The body of the 200 answer: the report of the query's days (90 when absent), keys of the
// report and of each bucket in ascending byte order. Error: the reader's text, answered as
// 500 {"error": <text>}. Blocking (file I/O): run it on the blocking pool.
Result<nlohmann::json> token_usage_route_report(const TokenUsageQuery& query,
                                                const Clock& clock = system_clock());

// Answers 200 with the report of the query's days (90 when absent), read on `blocking` (the
// blocking pool: the ledger scan never runs on an io thread). A query that does not read
// (days not an unsigned 32-bit integer, empty or repeated) is answered 400 with its plain-text
// reason before any file access; a reader failure 500 {"error": <text>}, a failed blocking task
// 500 {"error": "Usage read failed: <why>"}.
boost::asio::awaitable<Response> token_usage_handler(HttpRequest request,
                                                     boost::asio::any_io_executor blocking);

}  // namespace vellumo::api
