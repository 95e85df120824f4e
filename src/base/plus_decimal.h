#pragma once
// Unsigned decimal numbers written as ASCII digits with an optional leading "+".
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo {

// The number in `text`: at most one leading "+", then one or more ASCII digits and nothing
// else, within 64 bits. None for an empty text, a lone "+", any other character or an
// overflow. Pure.
constexpr std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (~0ULL - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vellumo
