#pragma once
// Comparison of texts where only ASCII letters ignore case (file names, paths typed by hand).
#include <algorithm>
#include <string_view>

namespace vellumo::core {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Same length in bytes and equal when ASCII letters are compared without case; every other
// byte must match exactly.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace vellumo::core
