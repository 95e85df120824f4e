/*
 * Accepts a header value as text only if each of its bytes passes one character test.
 */
#include "core/header_value.h"

#include <algorithm>

namespace vellumo::core {

namespace {
bool visible_or_tab(char c) {
  // The cast makes byte 0xE9 compare as 233, above 126, whether or not char is signed.
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 32 && byte <= 126);
}
}  // namespace

std::optional<std::string> header_value_str(std::optional<std::string_view> value) {
  if (!value || !std::ranges::all_of(*value, visible_or_tab)) {
    return std::nullopt;
  }
  return std::string(*value);
}

}  // namespace vellumo::core
