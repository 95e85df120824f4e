/*
 * Turns the route's query into a token-usage report and the report into an HTTP answer. The
 * handler parses the query first, so a bad one ends there; report_on() then runs
 * token_usage_route_report() on the blocking pool while the handler awaits it. Failures travel up
 * as Result values, and the handler turns them into answers: 400 for the query, 500 for the
 * report. No state is kept between requests.
 */
#include "api/routes/token_usage_route.h"

#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/routes/token_usage_ledger.h"
#include "base/blocking_call.h"
#include "api/json_response.h"

namespace vellumo::api {

namespace {

constexpr std::string_view kDaysKey = "days";

Result<std::uint32_t> parse_days(std::string_view text) {
  if (text.empty()) {
    return fail("cannot parse integer from empty string");
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return fail("invalid digit found in string");
    }
    // The check after each digit keeps `value` at or below 4294967295, so the next step gives at
    // most 42949672959 and cannot wrap in 64 bits. Leading zeros pass: "007" gives 7.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return fail("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(value);
}

CompleteResponse usage_failure(std::string text) {
  return json_response(http::status::internal_server_error, nlohmann::json{{"error", text}});
}

// The report, read on the blocking pool; a task that failed there gives "Usage read failed: ".
boost::asio::awaitable<Result<nlohmann::json>> report_on(boost::asio::any_io_executor blocking,
                                                         TokenUsageQuery query) {
  try {
    // Only an exception gets the prefix below; an error the report returns as a Result keeps its
    // own text. The lambda holds its own copy of the query.
    co_return co_await run_blocking(std::move(blocking),
                                    [query] { return token_usage_route_report(query); });
  } catch (const std::exception& e) {
    co_return fail(std::string("Usage read failed: ") + e.what());
  }
}

}  // namespace

Result<TokenUsageQuery> parse_token_usage_query(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  TokenUsageQuery query;
  for (const auto& [key, value] : pairs) {
    if (key != kDaysKey) {
      continue;
    }
    // Tested before the value is parsed: days=7&days=x is reported as a duplicate, days=x&days=7
    // as an invalid digit.
    if (query.days) {
      return fail("Failed to deserialize query string: duplicate field `days`");
    }
    auto days = parse_days(value);
    if (!days) {
      return fail("Failed to deserialize query string: " + days.error());
    }
    query.days = *days;
  }
  return query;
}

Result<nlohmann::json> token_usage_route_report(const TokenUsageQuery& query,
                                                const Clock& clock) {
  // days=0 counts as present, so 0 goes to the reader and not the default.
  auto report = read_token_usage(query.days.value_or(kDefaultUsageDays), clock);
  if (!report) {
    return fail(std::move(report.error()));
  }
  // A generic map: its keys, and those of each bucket, come out in ascending byte order.
  return nlohmann::json(token_usage_report_json(*report));
}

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

}  // namespace vellumo::api
