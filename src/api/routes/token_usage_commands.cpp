/*
 * Answers a command with the token-usage report: it reads the optional day count, scans the ledger
 * for that window and converts the result to JSON, and the first error ends the chain.
 */
#include "api/routes/token_usage_commands.h"

#include <cstdint>

#include "base/json_strict.h"
#include "api/routes/token_usage_ledger.h"

namespace vellumo::api {

namespace {

constexpr const char* kCommand = "get_token_usage";
constexpr const char* kDaysKey = "days";

// The optional `days`: missing or null is the default window.
Result<std::uint32_t> days_argument(const nlohmann::json& args) {
  // Arguments that are not an object also give the default window; testing that first below keeps
  // `found` from being dereferenced for them.
  const auto found = args.is_object() ? args.find(kDaysKey) : args.end();
  if (!args.is_object() || found == args.end() || found->is_null()) {
    return kDefaultUsageDays;
  }
  auto days = json_as<std::uint32_t>(*found);
  if (!days) {
    return fail(core::invalid_argument_text(kCommand, kDaysKey, days.error()));
  }
  return *days;
}

}  // namespace

core::CommandAnswer get_token_usage(const nlohmann::json& args) {
  auto days = days_argument(args);
  if (!days) {
    return fail(std::move(days.error()));
  }
  auto report = read_token_usage(*days);
  if (!report) {
    return fail(std::move(report.error()));
  }
  return token_usage_report_json(*report);
}

}  // namespace vellumo::api
