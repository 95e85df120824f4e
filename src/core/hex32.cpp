#include "core/hex32.h"

#include <algorithm>

namespace vellumo::core {

std::optional<std::string> as_hex32(std::optional<std::string> text) {
  // Not std::isxdigit: its answer depends on the process locale, which the shell sets.
  const auto hex_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (!text || text->size() != 32 || !std::ranges::all_of(*text, hex_digit)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace vellumo::core
