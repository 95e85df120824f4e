/*
 * Serves the token-usage report over HTTP: the query is parsed on the calling coroutine, the
 * ledger is read on the blocking executor, and the result or failure becomes the response.
 */
#include "api/routes/token_usage_handler.h"

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/blocking_call.h"
#include "api/json_response.h"
#include "api/routes/token_usage_route.h"

namespace vellumo::gateway {

namespace {

// Read failures are wrapped in a JSON object, unlike a refused query, which is answered as plain
// text.
CompleteResponse usage_failure(std::string text) {
  return json_response(http::status::internal_server_error, nlohmann::json{{"error", text}});
}

// The report, read on the blocking pool; a task that failed there gives "Usage read failed: ".
boost::asio::awaitable<Result<nlohmann::json>> report_on(boost::asio::any_io_executor blocking,
                                                         TokenUsageQuery query) {
  try {
    // The co_await stays inside the try so that an exception rethrown from the task is caught
    // here. The lambda holds its own copy of the query, since it runs on another executor.
    co_return co_await run_blocking(std::move(blocking),
                                    [query] { return token_usage_route_report(query); });
  } catch (const std::exception& e) {
    co_return fail(std::string("Usage read failed: ") + e.what());
  }
}

}  // namespace

boost::asio::awaitable<Response> token_usage_handler(HttpRequest request,
                                                     boost::asio::any_io_executor blocking) {
  const auto query = parse_token_usage_query(request.query.entries());
  if (!query) {
    co_return plain_text_response(http::status::bad_request, query.error());
  }
  auto report = co_await report_on(std::move(blocking), *query);
  if (!report) {
    co_return usage_failure(std::move(report.error()));
  }
  co_return json_response(http::status::ok, *report);
}

}  // namespace vellumo::gateway
