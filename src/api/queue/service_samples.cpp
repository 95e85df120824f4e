/*
 * Keeps service times in a fixed ring and averages them on demand, so recording costs a single
 * slot write and the summing falls to the reader.
 */
#include "api/queue/service_samples.h"

#include <algorithm>

namespace vellumo::api {

namespace {

__extension__ using Uint128 = unsigned __int128;

constexpr std::uint64_t kMillisPerSecond = 1000;

}  // namespace

void ServiceSamples::record_run(std::chrono::nanoseconds run) {
  if (std::chrono::floor<std::chrono::seconds>(run) < kShortestRun) {
    return;
  }
  if (count_ < kCapacity) {
    samples_[(oldest_ + count_) % kCapacity] = run;
    ++count_;
    return;
  }
  // When full, the new run takes the oldest slot and the next slot becomes the oldest.
  samples_[oldest_] = run;
  oldest_ = (oldest_ + 1) % kCapacity;
}

std::optional<std::uint64_t> ServiceSamples::mean_seconds() const {
  if (count_ < kSamplesForEstimate) {
    return std::nullopt;
  }
  Uint128 sum_ms = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const auto sample = samples_[(oldest_ + i) % kCapacity];
    sum_ms += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sample).count());
  }
  const Uint128 mean_ms = sum_ms / count_;
  // Adding 999 before dividing rounds up: samples of 2000, 2000 and 2005 ms average 2001 ms, and
  // 3000 / 1000 gives 3 s.
  const Uint128 mean_s = std::max<Uint128>((mean_ms + kMillisPerSecond - 1) / kMillisPerSecond, 1);
  // Fits: every sample is below 2^63 nanoseconds, so the mean is far below 2^64 seconds.
  return static_cast<std::uint64_t>(mean_s);
}

}  // namespace vellumo::api
