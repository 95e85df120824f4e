#pragma once
// The parts of GET /v1/vellumo/token-usage?days=<n> that need no socket: reading the query and
// building the answer's body. The handler around them runs the report on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"

namespace vellumo::gateway {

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

}  // namespace vellumo::gateway
