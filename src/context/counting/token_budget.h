#pragma once
// Token arithmetic of planning: unsigned 32-bit, additions saturate at the largest value.
#include <cstdint>
#include <limits>

namespace vellumo::context {

inline constexpr std::uint32_t add_tokens(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a
             ? std::numeric_limits<std::uint32_t>::max()
             : a + b;
}

// Whether `tokens` of input leave room for `reserve` output tokens and `margin` spare ones:
// tokens + reserve + margin <= budget, the sums saturating.
inline constexpr bool fits_budget(std::uint32_t tokens, std::uint32_t reserve, std::uint32_t margin,
                                  std::uint32_t budget) {
  return add_tokens(add_tokens(tokens, reserve), margin) <= budget;
}

}  // namespace vellumo::context
