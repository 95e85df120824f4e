#include "api/routes/token_usage_route.h"

#include <limits>
#include <string_view>

#include "api/routes/token_usage_ledger.h"

namespace vellumo::gateway {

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
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return fail("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<TokenUsageQuery> parse_token_usage_query(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  TokenUsageQuery query;
  for (const auto& [key, value] : pairs) {
    if (key != kDaysKey) {
      continue;
    }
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
  auto report = read_token_usage(query.days.value_or(kDefaultUsageDays), clock);
  if (!report) {
    return fail(std::move(report.error()));
  }
  // A generic map: its keys, and those of each bucket, come out in ascending byte order.
  return nlohmann::json(token_usage_report_json(*report));
}

}  // namespace vellumo::gateway
