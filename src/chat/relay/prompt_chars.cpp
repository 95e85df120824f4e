/*
 * Measures prompt text by descending through strings, arrays and objects until it reaches strings,
 * whose characters text_char_count counts.
 */
#include "chat/relay/prompt_chars.h"

#include <algorithm>
#include <array>
#include <string>

namespace vellumo::chat {

std::uint64_t text_char_count(std::string_view text) {
  // Every character has exactly one byte that is not a continuation byte (10xxxxxx).
  return static_cast<std::uint64_t>(std::ranges::count_if(text, [](char c) {
    // For "é", bytes C3 A9, the masked values are C0 and 80: only the first counts, giving one
    // character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::uint64_t count_prompt_chars(const nlohmann::json& value) {
  if (value.is_string()) {
    return text_char_count(value.get_ref<const std::string&>());
  }
  if (value.is_array()) {
    std::uint64_t total = 0;
    for (const auto& element : value) {
      total += count_prompt_chars(element);
    }
    return total;
  }
  if (value.is_object()) {
    constexpr std::array<std::string_view, 5> kTextMembers{"content", "text", "input", "prompt",
                                                           "messages"};
    for (const std::string_view name : kTextMembers) {
      if (const auto member = value.find(name); member != value.end()) {
        // Returns at the first match, so an empty "content" hides a filled "text".
        return count_prompt_chars(*member);
      }
    }
  }
  return 0;
}

}  // namespace vellumo::chat
