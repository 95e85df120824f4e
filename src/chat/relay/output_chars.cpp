/*
 * Walks one parsed engine event and adds up the generated characters in it. count_output_chars
 * chooses by the event's shape, choice_chars picks the source inside a choice, and text_chars and
 * object_text_chars call each other down through nested values.
 */
#include "chat/relay/output_chars.h"

#include <array>
#include <string_view>

#include "chat/relay/relay_counts.h"

namespace vellumo::chat {

namespace {

std::uint64_t text_chars(const nlohmann::json& value);

std::uint64_t object_text_chars(const nlohmann::json& object) {
  constexpr std::array<const char*, 5> kTextMembers = {"content", "text", "input", "prompt",
                                                       "messages"};
  for (const char* name : kTextMembers) {
    if (const auto member = object.find(name); member != object.end()) {
      // The first member present wins, whatever its value: {"content": null, "text": "abc"} gives
      // 0, not 3.
      return text_chars(*member);
    }
  }
  return 0;
}

std::uint64_t text_chars(const nlohmann::json& value) {
  if (value.is_string()) {
    return utf8_char_count(value.get_ref<const std::string&>());
  }
  if (value.is_array()) {
    std::uint64_t sum = 0;
    for (const auto& element : value) {
      sum = saturating_add(sum, text_chars(element));
    }
    return sum;
  }
  return value.is_object() ? object_text_chars(value) : 0;
}

std::uint64_t member_chars(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  return member == object.end() ? 0 : text_chars(*member);
}

std::uint64_t choice_chars(const nlohmann::json& choice) {
  if (!choice.is_object()) {
    return 0;
  }
  // A "delta" that is present hides "message" even when it is null; the choice then counts 0.
  auto source = choice.find("delta");
  if (source == choice.end()) {
    source = choice.find("message");
  }
  if (source == choice.end()) {
    return member_chars(choice, "text");
  }
  if (!source->is_object()) {
    return 0;
  }
  // A delta with "content" of "Hi" and "reasoning_content" of "abc" gives 2 + 3 + 0 = 5.
  return saturating_add(saturating_add(member_chars(*source, "content"),
                                       member_chars(*source, "reasoning_content")),
                        member_chars(*source, "text"));
}

}  // namespace

std::uint64_t count_output_chars(const nlohmann::json& event) {
  if (!event.is_object()) {
    return 0;
  }
  // An empty "choices" array ends here with 0; only when the member is absent or not an array is
  // "type" looked at.
  if (const auto choices = event.find("choices"); choices != event.end() && choices->is_array()) {
    std::uint64_t sum = 0;
    for (const auto& choice : *choices) {
      sum = saturating_add(sum, choice_chars(choice));
    }
    return sum;
  }
  const auto type = event.find("type");
  if (type != event.end() && *type == "response.output_text.delta") {
    return member_chars(event, "delta");
  }
  return 0;
}

}  // namespace vellumo::chat
