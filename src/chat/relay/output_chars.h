#pragma once
// How many characters of generated text one engine event carries.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// With a "choices" array: for each choice the characters of "content", "reasoning_content" and
// "text" inside its "delta" (or its "message" when there is no "delta"), or of the choice's own
// "text" when it has neither. Without "choices", for an event of "type"
// "response.output_text.delta": the characters of its "delta". Otherwise 0. A member counts as
// prompt text does: a string its characters, an array the sum of its elements, an object its
// first member of "content", "text", "input", "prompt", "messages". Saturating.
// REQUIRES: `event` nested at most kMaxJsonDepth deep (as parse_json_input gives it): the walk
// recurses once per level.
std::uint64_t count_output_chars(const nlohmann::json& event);

}  // namespace vellumo::chat
