#pragma once
// Estimates of the prefill time still to go, in whole seconds.
#include <cstdint>
#include <optional>

namespace vellumo::engine {

// The longest estimate worth showing; anything above it is noise of an early sample.
inline constexpr double kMaxPrefillEtaSeconds = 14'400;

// `seconds` rounded up, or none when it is not finite, negative or above
// kMaxPrefillEtaSeconds.
std::optional<std::uint64_t> bounded_eta_seconds(double seconds);

// The time left from two progress samples of one prompt, extrapolating the speed between them:
// (new_ms - old_ms) x (100 - new_percent) / 1000 / (new_percent - old_percent), bounded as
// bounded_eta_seconds(). None when prefill is done (new_percent >= 100), when it advanced by
// less than half a point, or when at most 3,000 ms lie between the samples (too short a
// stretch to extrapolate from).
std::optional<std::uint64_t> estimate_prefill_eta(double old_percent, std::uint64_t old_ms,
                                                  double new_percent, std::uint64_t new_ms);

}  // namespace vellumo::engine
