#pragma once
// The token-usage report: the ledger's rows of the last days, summed per UTC hour and model.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/routes/usage_record.h"

namespace vellumo::api {

// The report window when a caller names none.
inline constexpr std::uint32_t kDefaultUsageDays = 90;

// The window the report covers for a requested number of days: 0 reads as 1, more than 365
// as 365.
std::uint32_t clamp_usage_days(std::uint32_t days);

// The sums of one (hour, model). Integer sums saturate at 2^64 - 1 instead of wrapping.
// JSON keys are the names noted.
struct UsageBucket {
  std::uint64_t hour_start_ms = 0;          // "hourStartMs": start of the UTC hour
  std::string model;                        // "model": as stored; blank counts as "Unknown"
  std::uint64_t requests = 0;               // "requests": rows
  std::uint64_t metered_requests = 0;       // "meteredRequests": rows with prompt and completion tokens
  std::uint64_t prompt_tokens = 0;          // "promptTokens"
  std::uint64_t cached_prompt_tokens = 0;   // "cachedPromptTokens"
  std::uint64_t completion_tokens = 0;      // "completionTokens"
  double prefill_tps_sum = 0.0;             // "prefillTpsSum": finite, non-negative prompt rates
  std::uint64_t prefill_tps_samples = 0;    // "prefillTpsSamples"
  double generation_tps_sum = 0.0;          // "generationTpsSum": finite, non-negative completion rates
  std::uint64_t generation_tps_samples = 0; // "generationTpsSamples"
  std::uint64_t elapsed_ms_sum = 0;         // "elapsedMsSum"
  std::uint64_t elapsed_samples = 0;        // "elapsedSamples"

  bool operator==(const UsageBucket&) const = default;
};

// JSON keys are the names noted.
struct TokenUsageReport {
  std::uint32_t days = 0;                // "days": the window after clamping, 1..=365
  std::uint64_t captured_since_ms = 0;   // "capturedSinceMs": now - days, floored at 0
  std::vector<UsageBucket> buckets;      // "buckets": by hour, then model (byte order)
  std::uint64_t unreadable_rows = 0;     // "unreadableRows": non-blank lines that did not read
};

// Builds one report: counts unreadable lines and sums the rows that fall in the window
// [now - days, now + 1 hour], both bounds kept. Not thread-safe; one builder per report.
class UsageReportBuilder {
 public:
  // `days` is clamped with clamp_usage_days(); `now_ms` is wall-clock Unix ms.
  UsageReportBuilder(std::uint32_t days, std::uint64_t now_ms);

  // Adds a row when it falls in the window; rows outside are skipped without a count.
  void add(const UsageRecord& row);

  // Counts one line that did not read as a record.
  void count_unreadable() { ++unreadable_rows_; }

  // The report, buckets in key order.
  TokenUsageReport finish() const;

 private:
  std::uint32_t days_;
  std::uint64_t captured_since_ms_;
  std::uint64_t upper_ms_;
  std::uint64_t unreadable_rows_ = 0;
  std::map<std::pair<std::uint64_t, std::string>, UsageBucket> buckets_;
};

// The report as JSON with its keys in declared order (the window command's form). Converted
// to nlohmann::json it has them in ascending byte order (the HTTP route's form). Rate sums
// are written with a fraction ("0.0").
nlohmann::ordered_json token_usage_report_json(const TokenUsageReport& report);

}  // namespace vellumo::api
