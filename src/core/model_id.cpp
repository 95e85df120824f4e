/*
 * Accepts or rejects a model id by length, alphabet, edges and form, joined so that the first
 * failed test ends the check.
 */
#include "core/model_id.h"

#include <algorithm>

namespace vellumo::core {

namespace {

constexpr std::size_t kShortestId = 6;
constexpr std::size_t kLongestId = 255;
constexpr std::string_view kGgufSuffix = ".gguf";
constexpr std::string_view kInklingPrefix = "Inkling-2-Mini-";

bool allowed_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == ' ' || c == '-' || c == '.' || c == '_';
}

// Among the allowed bytes the space is the only white space.
bool trimmed(std::string_view text) { return text.front() != ' ' && text.back() != ' '; }

bool known_form(std::string_view text) {
  return text.ends_with(kGgufSuffix) || text.starts_with(kInklingPrefix);
}

}  // namespace

bool validate_model_id(std::string_view text) {
  // The length test must come first, since trimmed() reads the first and last byte, which an empty
  // view lacks. "a.gguf" just passes with 6 bytes.
  return text.size() >= kShortestId && text.size() <= kLongestId &&
         std::ranges::all_of(text, allowed_byte) && trimmed(text) && known_form(text);
}

}  // namespace vellumo::core
