/*
 * Decodes 64 hex digits into 32 bytes; the two public functions share one decoder and differ in
 * whether capitals are accepted.
 */
#include "agents/hex32_bytes.h"

namespace vellumo::agents {

namespace {

enum class LetterCase { lower_only, any };

// The value of one hexadecimal digit, or -1. Not std::isxdigit: its answer depends on the
// process locale.
int digit_value(char c, LetterCase letters) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (letters == LetterCase::any && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<Bytes32> decode(std::string_view text, LetterCase letters) {
  Bytes32 bytes{};
  // Also keeps the indexing below in range: the last byte, 31, reads characters 62 and 63.
  if (text.size() != bytes.size() * 2) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit_value(text[2 * i], letters);
    const int low = digit_value(text[2 * i + 1], letters);
    // Tested before the shift, because a -1 put into the byte would pass for a real value.
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // For "a7", high is 10 and low is 7, so 160 | 7 gives 167.
    bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return bytes;
}

}  // namespace

std::optional<Bytes32> parse_hex32(std::string_view text) {
  return decode(text, LetterCase::lower_only);
}

std::optional<Bytes32> parse_hex32_any_case(std::string_view text) {
  return decode(text, LetterCase::any);
}

}  // namespace vellumo::agents
