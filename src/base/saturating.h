#pragma once
// Unsigned 64-bit counter arithmetic that stops at the largest value instead of wrapping.
#include <cstdint>
#include <limits>

namespace vellumo {

inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

inline constexpr std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// a - b, or 0 when b is larger.
inline constexpr std::uint64_t saturating_subtract(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

// Adds one unless the counter is at its largest value.
inline constexpr void saturating_increment(std::uint64_t& counter) {
  counter = saturating_add(counter, 1);
}

}  // namespace vellumo
