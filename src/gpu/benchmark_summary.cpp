/*
 * Averages benchmark samples per profile, scanning the whole span for each summary. One filter
 * decides which samples count, and the list of all profiles is built from the single-profile
 * function, so both views give the same numbers.
 */
#include "gpu/benchmark_summary.h"

#include <array>
#include <cmath>
#include <string>

namespace vellumo::gpu {

namespace {

constexpr std::array<std::string_view, 4> kSummaryProfiles = {"single", "hybrid", "cpu-ram",
                                                              "gtx-ram"};

// One NaN or infinite rate would spoil the whole mean, so such values must never reach the sums.
bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0.0; }

bool matches(const BenchmarkSample& sample, std::string_view model, std::uint32_t context,
             std::string_view profile) {
  // Both rates must be usable: a sample with a good prompt rate but a generation rate of 0 counts
  // in neither mean. The context must be equal, so a sample at 4096 says nothing about 8192.
  return sample.model == model && sample.context == context && sample.profile == profile &&
         usable_rate(sample.prompt_tps) && usable_rate(sample.generation_tps);
}

}  // namespace

std::optional<BenchmarkSummary> summarize_profile_benchmarks(
    std::span<const BenchmarkSample> samples, std::string_view model, std::uint32_t context,
    std::string_view profile) {
  std::uint64_t count = 0;
  double prompt_sum = 0.0;
  double generation_sum = 0.0;
  std::uint64_t ttft_sum = 0;
  // Counted apart from `count`: for three samples with 100 ms, no value and 200 ms, the mean is
  // 300 / 2 = 150 while `samples` is 3.
  std::uint64_t ttft_count = 0;
  for (const auto& sample : samples) {
    if (!matches(sample, model, context, profile)) {
      continue;
    }
    ++count;
    prompt_sum += sample.prompt_tps;
    generation_sum += sample.generation_tps;
    if (sample.ttft_ms) {
      ttft_sum += *sample.ttft_ms;
      ++ttft_count;
    }
  }
  // Also keeps the divisions by `n` below from dividing by zero.
  if (count == 0) {
    return std::nullopt;
  }
  const auto n = static_cast<double>(count);
  return BenchmarkSummary{.profile = std::string(profile),
                          .samples = count,
                          .prompt_tps = prompt_sum / n,
                          .generation_tps = generation_sum / n,
                          .ttft_ms = ttft_count == 0
                                         ? std::nullopt
                                         : std::optional<double>(static_cast<double>(ttft_sum) /
                                                                 static_cast<double>(ttft_count))};
}

std::vector<BenchmarkSummary> summarize_benchmarks_by_profile(
    std::span<const BenchmarkSample> samples, std::string_view model, std::uint32_t context) {
  std::vector<BenchmarkSummary> summaries;
  for (auto profile : kSummaryProfiles) {
    if (auto summary = summarize_profile_benchmarks(samples, model, context, profile)) {
      summaries.push_back(std::move(*summary));
    }
  }
  return summaries;
}

}  // namespace vellumo::gpu
