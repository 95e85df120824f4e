/*
 * Extrapolates the speed between two progress samples to 100 percent, then sends the result
 * through the one bounds check, so both functions answer whole seconds or none.
 */
#include "engine/progress/prefill_eta.h"

#include <cmath>

namespace vellumo::engine {

namespace {
constexpr double kMinPercentStep = 0.5;
constexpr std::uint64_t kMinSampleDistanceMs = 3'000;
}  // namespace

std::optional<std::uint64_t> bounded_eta_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxPrefillEtaSeconds) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(std::ceil(seconds));
}

std::optional<std::uint64_t> estimate_prefill_eta(double old_percent, std::uint64_t old_ms,
                                                  double new_percent, std::uint64_t new_ms) {
  const double step = new_percent - old_percent;
  if (new_percent >= 100 || step < kMinPercentStep) {
    return std::nullopt;
  }
  // A clock that stands still or runs back counts as no distance, because the unsigned subtraction
  // would otherwise wrap to a huge one.
  const std::uint64_t elapsed = new_ms > old_ms ? new_ms - old_ms : 0;
  if (elapsed <= kMinSampleDistanceMs) {
    return std::nullopt;
  }
  // From 10 percent at 1,000 ms to 30 percent at 6,000 ms: 5,000 x 70 / 1000 / 20 = 17.5, answered
  // as 18.
  return bounded_eta_seconds(static_cast<double>(elapsed) * (100 - new_percent) / 1000 / step);
}

}  // namespace vellumo::engine
