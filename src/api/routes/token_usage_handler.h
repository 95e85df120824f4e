#pragma once
// GET /v1/vellumo/token-usage?days=<n>: the token-usage report of the last days.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "api/http_types.h"

namespace vellumo::gateway {

// Answers 200 with the report of the query's days (90 when absent), read on `blocking` (the
// blocking pool: the ledger scan never runs on an io thread). A query that does not read
// (days not an unsigned 32-bit integer, empty or repeated) is answered 400 with its plain-text
// reason before any file access; a reader failure 500 {"error": <text>}, a failed blocking task
// 500 {"error": "Usage read failed: <why>"}.
boost::asio::awaitable<Response> token_usage_handler(HttpRequest request,
                                                     boost::asio::any_io_executor blocking);

}  // namespace vellumo::gateway
