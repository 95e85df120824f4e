#pragma once
// Header field names are compared without regard to ASCII case (RFC 9110 section 5.1).
#include <algorithm>
#include <string_view>

namespace vellumo {

// True when `a` and `b` name the same header field.
inline bool same_field_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vellumo
