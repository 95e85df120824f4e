/*
 * Tests whether texts are lower-case hexadecimal of one exact length, either a single text or
 * named members of a JSON object.
 */
#include "engines/maintenance/lower_hex.h"

#include <algorithm>
#include <string>

namespace vellumo::engines {

namespace {

bool is_lower_hex(std::string_view text, std::size_t length) {
  const auto lower_hex_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  };
  return text.size() == length && std::ranges::all_of(text, lower_hex_digit);
}

}  // namespace

bool is_lower_hex32(std::string_view text) { return is_lower_hex(text, 32); }

bool all_lower_hex64_fields(std::initializer_list<std::string_view> keys,
                            const nlohmann::json& object) {
  return std::ranges::all_of(keys, [&](std::string_view key) {
    // find answers end() when `object` is not a JSON object, so such a value fails at the first
    // key instead of throwing.
    const auto found = object.find(std::string(key));
    return found != object.end() && found->is_string() &&
           is_lower_hex(found->get_ref<const std::string&>(), 64);
  });
}

}  // namespace vellumo::engines
