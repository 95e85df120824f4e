#pragma once
// The text work of the cognitive router: clipping long texts in their middle, the text of a
// chat message, the word sets that rank tools against a turn, continue replies and the shape
// of tool names. Character counts are Unicode scalar values. Pure; any thread.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::decision {

// `text` when it has at most `limit` characters; otherwise its first limit - limit/2 - 3
// characters, " … " and its last limit/2 characters, exactly `limit` characters in all.
// REQUIRES: limit >= 3.
std::string clip_middle(std::string_view text, std::size_t limit);

// The text of a message's "content", clipped to `limit`: a string content itself; of an array,
// the "text", "input_text" and "output_text" parts among its first 8 elements, each clipped,
// joined with single spaces; the empty text otherwise.
std::string router_message_text(const nlohmann::json& message, std::size_t limit);

// The lower-cased words of `text`: its runs of letters and numbers of at least 3 characters,
// the first 256 such runs only.
std::set<std::string> word_set(std::string_view text);

// Whether a user's text asks to go on with the work ("continue", "go on", "ทำต่อ", ...): the
// trimmed text without its trailing "!", ".", "?" and "。", lower-cased, equals one of the
// continue replies exactly.
bool is_router_continue_turn(std::string_view text);

// 1 to 128 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_valid_tool_name(std::string_view name);

// The string member `name` of the "function" object of a tool or tool call; none when `value`
// is not an object or either member is missing or of another type.
std::optional<std::string_view> function_member(const nlohmann::json& value, std::string_view name);

// Whether every element of `parts` is a "text" or "input_text" part with a string "text"
// (true for an empty array). False when `parts` is not an array.
bool all_text_parts(const nlohmann::json& parts);

}  // namespace vellumo::decision
