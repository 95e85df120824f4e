/*
 * Recognises a bare prompt to go on by comparing the whole cleaned text with a fixed list, so a
 * longer sentence holding a phrase does not match.
 */
#include "context/selection/continue_phrase.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/utf8.h"

namespace vellumo::context {

namespace {

constexpr std::array<std::string_view, 14> kPhrases = {
    "go on", "resume", "proceed", "continue", "keep going", "continue please", "ต่อ",
    "ทำต่อ",  "ต่อเลย",  "ลุยต่อ",    "ทำต่อเลย",  "ลุยต่อเลย",    "จัดการต่อเลย",      "ดำเนินการต่อ"};

constexpr std::array<std::string_view, 4> kTrailingMarks = {"!", ".", "?", "\u3002"};

// `text` without any run of trailing marks.
std::string_view strip_trailing_marks(std::string_view text) {
  // Passes repeat until one removes nothing, because marks can be mixed: "go on?!." loses "." in
  // the first pass, then "!" and "?" in the second.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view mark : kTrailingMarks) {
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return text;
}

}  // namespace

bool is_continue_phrase(std::string_view text) {
  // The second trim handles "continue !", which still ends in a space once the mark is gone.
  const std::string lowered = to_lower_unicode(
      trim_unicode_whitespace(strip_trailing_marks(trim_unicode_whitespace(text))));
  return std::ranges::find(kPhrases, std::string_view(lowered)) != kPhrases.end();
}

}  // namespace vellumo::context
