/*
 * Sums usage records into buckets by hour and model and renders them as JSON. The builder fixes
 * its time window when constructed, takes rows one at a time through add(), which ignores those
 * outside the window, and finish() copies the totals into a report. Integer totals saturate
 * instead of wrapping, and rates are kept as a sum with its sample count so that a reader can work
 * out averages.
 */
#include "api/routes/token_usage_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/saturating.h"
#include "base/utf8.h"

namespace vellumo::api {

namespace {

constexpr std::uint32_t kMaxUsageDays = 365;
constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kHourMs = 3'600'000;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

void add_count(std::uint64_t& sum, const std::optional<std::uint64_t>& value) {
  if (value) {
    sum = saturating_add(sum, *value);
  }
}

// NaN, infinite and negative rates are skipped along with their sample, because a single NaN would
// spoil the whole sum.
void add_rate(double& sum, std::uint64_t& samples, const std::optional<double>& rate) {
  if (rate && std::isfinite(*rate) && *rate >= 0.0) {
    sum += *rate;
    ++samples;
  }
}

// Blank names share the "Unknown" bucket. Other names are kept untrimmed, so "a" and " a" stay
// apart.
std::string bucket_model(const std::string& model) {
  return trim_unicode_whitespace(model).empty() ? std::string("Unknown") : model;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output.
nlohmann::ordered_json bucket_json(const UsageBucket& b) {
  nlohmann::ordered_json json;
  json["hourStartMs"] = b.hour_start_ms;
  json["model"] = b.model;
  json["requests"] = b.requests;
  json["meteredRequests"] = b.metered_requests;
  json["promptTokens"] = b.prompt_tokens;
  json["cachedPromptTokens"] = b.cached_prompt_tokens;
  json["completionTokens"] = b.completion_tokens;
  json["prefillTpsSum"] = b.prefill_tps_sum;
  json["prefillTpsSamples"] = b.prefill_tps_samples;
  json["generationTpsSum"] = b.generation_tps_sum;
  json["generationTpsSamples"] = b.generation_tps_samples;
  json["elapsedMsSum"] = b.elapsed_ms_sum;
  json["elapsedSamples"] = b.elapsed_samples;
  return json;
}

}  // namespace

// 0 becomes 1 and 400 becomes 365.
std::uint32_t clamp_usage_days(std::uint32_t days) {
  return days == 0 ? 1 : std::min(days, kMaxUsageDays);
}

// The start is computed from `days_`, so that member has to be declared before it. Taking the
// smaller of the two values keeps the subtraction from wrapping: a clock at 1000 ms gives a start
// of 0.
UsageReportBuilder::UsageReportBuilder(std::uint32_t days, std::uint64_t now_ms)
    : days_(clamp_usage_days(days)),
      captured_since_ms_(now_ms - std::min(now_ms, days_ * kDayMs)),
      upper_ms_(saturating_add(now_ms, kHourMs)) {}

void UsageReportBuilder::add(const UsageRecord& row) {
  // Both ends of the window are inclusive.
  if (row.timestamp_ms < captured_since_ms_ || row.timestamp_ms > upper_ms_) {
    return;
  }
  // Rounds down to the full hour: 7500000 becomes 7200000.
  const std::uint64_t hour = row.timestamp_ms - row.timestamp_ms % kHourMs;
  std::string model = bucket_model(row.model);
  auto [slot, created] = buckets_.try_emplace({hour, model});
  UsageBucket& bucket = slot->second;
  if (created) {
    bucket.hour_start_ms = hour;
    bucket.model = std::move(model);
  }
  bucket.requests = saturating_add(bucket.requests, 1);
  // A row with only one of the two counts is not metered, though that count is still added to its
  // sum below.
  if (row.prompt_tokens && row.completion_tokens) {
    bucket.metered_requests = saturating_add(bucket.metered_requests, 1);
  }
  add_count(bucket.prompt_tokens, row.prompt_tokens);
  add_count(bucket.cached_prompt_tokens, row.cached_prompt_tokens);
  add_count(bucket.completion_tokens, row.completion_tokens);
  add_rate(bucket.prefill_tps_sum, bucket.prefill_tps_samples, row.prompt_tokens_per_second);
  add_rate(bucket.generation_tps_sum, bucket.generation_tps_samples,
           row.completion_tokens_per_second);
  if (row.elapsed_ms) {
    bucket.elapsed_ms_sum = saturating_add(bucket.elapsed_ms_sum, *row.elapsed_ms);
    bucket.elapsed_samples = saturating_add(bucket.elapsed_samples, 1);
  }
}

// Copies the buckets in the map's order and leaves the builder unchanged. Unreadable rows are
// counted for the whole file, as they have no timestamp to test against the window.
TokenUsageReport UsageReportBuilder::finish() const {
  TokenUsageReport report{.days = days_,
                          .captured_since_ms = captured_since_ms_,
                          .buckets = {},
                          .unreadable_rows = unreadable_rows_};
  report.buckets.reserve(buckets_.size());
  for (const auto& [key, bucket] : buckets_) {
    report.buckets.push_back(bucket);
  }
  return report;
}

nlohmann::ordered_json token_usage_report_json(const TokenUsageReport& report) {
  nlohmann::ordered_json buckets = nlohmann::ordered_json::array();
  for (const UsageBucket& bucket : report.buckets) {
    buckets.push_back(bucket_json(bucket));
  }
  nlohmann::ordered_json json;
  json["days"] = report.days;
  json["capturedSinceMs"] = report.captured_since_ms;
  json["buckets"] = std::move(buckets);
  json["unreadableRows"] = report.unreadable_rows;
  return json;
}

}  // namespace vellumo::api
