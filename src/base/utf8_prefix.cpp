/*
 * Counts the bytes that start a character and cuts before the one numbered `count`, so the last
 * character kept stays whole.
 */
#include "base/utf8_prefix.h"

namespace vellumo {

std::string_view first_utf8_chars(std::string_view text, std::size_t count) {
  std::size_t started = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && started++ == count) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace vellumo
