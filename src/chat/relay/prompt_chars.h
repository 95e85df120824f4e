#pragma once
// How much prompt text a request carries, in characters.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::chat {

// The number of Unicode scalar values of the UTF-8 text `text`.
std::uint64_t text_char_count(std::string_view text);

// The characters of prompt text in `value`: a string counts its characters, an array the sum
// over its elements, an object the first of its members "content", "text", "input", "prompt",
// "messages" that exists (0 without any), anything else 0. Pure.
// REQUIRES: `value` nested at most kMaxJsonDepth deep (as parse_json_input gives it): the walk
// recurses once per level.
std::uint64_t count_prompt_chars(const nlohmann::json& value);

}  // namespace vellumo::chat
