#pragma once
// Per-profile summaries of the benchmark samples, computed on demand (nothing is cached).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/vgpu_config.h"

namespace vellumo::gpu {

// The mean rates of one profile for one model and context. JSON keys in this order:
// "profile", "samples", "promptTps", "generationTps", "ttftMs".
struct BenchmarkSummary {
  std::string profile;
  std::uint64_t samples = 0;      // matching samples, at least 1
  double prompt_tps = 0.0;        // mean promptTps
  double generation_tps = 0.0;    // mean generationTps
  std::optional<double> ttft_ms;  // mean over the samples that have one

  bool operator==(const BenchmarkSummary&) const = default;
};

// The summary of the samples whose model, context and profile are equal to those given and
// whose two rates are finite and above 0; none when no sample matches.
std::optional<BenchmarkSummary> summarize_profile_benchmarks(
    std::span<const BenchmarkSample> samples, std::string_view model, std::uint32_t context,
    std::string_view profile);

// The summaries of "single", "hybrid", "cpu-ram" and "gtx-ram", in this order, leaving out
// profiles without a matching sample.
std::vector<BenchmarkSummary> summarize_benchmarks_by_profile(
    std::span<const BenchmarkSample> samples, std::string_view model, std::uint32_t context);

}  // namespace vellumo::gpu
