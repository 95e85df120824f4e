#pragma once
// The arithmetic of the relay's counters: counts of relayed bytes, chunks, tokens and
// characters saturate instead of wrapping, and text is counted in characters.
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/saturating.h"

namespace vellumo::chat {

// Characters of UTF-8 text: every byte that is not a continuation byte starts one (text from
// the JSON parser is always valid UTF-8).
inline std::uint64_t utf8_char_count(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

}  // namespace vellumo::chat
