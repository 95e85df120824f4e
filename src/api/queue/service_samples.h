#pragma once
// ServiceSamples: the request queue's ring of recent service times, from which it estimates
// waits.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vellumo::api {

// Not thread-safe: the request queue's lock guards it. Never allocates.
class ServiceSamples {
 public:
  static constexpr std::size_t kCapacity = 20;
  // Runs shorter than this say nothing about the engine's service time.
  static constexpr std::chrono::seconds kShortestRun{2};
  // Fewer samples than this give no mean.
  static constexpr std::size_t kSamplesForEstimate = 3;

  // Keeps `run` when it lasted at least kShortestRun (counted in whole seconds), dropping the
  // oldest sample when kCapacity are kept already; a shorter run changes nothing.
  void record_run(std::chrono::nanoseconds run);

  std::size_t size() const { return count_; }

  // The mean service time in whole seconds, rounded up and at least 1: each sample counts in
  // whole milliseconds (rounded down), their sum is held in 128 bits, the mean in milliseconds
  // is rounded down. None while fewer than kSamplesForEstimate samples are kept.
  std::optional<std::uint64_t> mean_seconds() const;

 private:
  std::array<std::chrono::nanoseconds, kCapacity> samples_{};
  std::size_t oldest_ = 0;  // index of the oldest sample
  std::size_t count_ = 0;
};

}  // namespace vellumo::api
