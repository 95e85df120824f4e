/*
 * Collects one short note for each archived range led by an assistant message, within a limit on
 * notes and on characters. The walk starts at the newest range, so the oldest notes are the ones
 * left out, and the list is reversed at the end. A note is the message's own text or, when that is
 * blank, a summary of its tool calls.
 */
#include "context/excerpts/working_notes.h"

#include <algorithm>
#include <ranges>
#include <vector>

#include "agents/message_text.h"
#include "base/json_input.h"
#include "base/utf8.h"
#include "base/utf8_prefix.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

constexpr std::size_t kMostNotes = 16;
constexpr std::size_t kNoteCharacters = 2600;
constexpr std::size_t kShortestCut = 32;
constexpr std::size_t kMessageNote = 220;
constexpr std::size_t kArgumentValue = 96;
constexpr std::string_view kNotesHeading =
    "Recent working notes from my earlier steps in the same conversation (oldest to newest; "
    "verify live state before acting):\n";

// Characters (code points) of well-formed UTF-8.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Decodes the code point starting at `at` of well-formed UTF-8 and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte gives the length, and 0x7F >> length masks off its marker bits. For E2 80 83 the
  // length is 3, the lead leaves 2, and the two following bytes make it 0x80 and then 0x2003.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {code, length};
}

std::string collapse_whitespace(std::string_view text) {
  std::string collapsed;
  bool gap = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = decode_at(text, at);
    if (is_unicode_whitespace(code)) {
      gap = true;
    } else {
      // A gap is written only once a visible character follows, so whitespace at either end
      // disappears and a run inside becomes one blank.
      if (gap && !collapsed.empty()) collapsed += ' ';
      gap = false;
      collapsed.append(text.substr(at, length));
    }
    at += length;
  }
  return collapsed;
}

std::optional<std::string> note_of(const json& lead) {
  const std::string text(trim_unicode_whitespace(agents::message_text(lead).value_or("")));
  if (!text.empty()) return collapse_and_truncate(text, kMessageNote);
  const auto calls = lead.find("tool_calls");
  if (calls == lead.end() || !calls->is_array()) return std::nullopt;
  std::vector<std::string> summaries;
  for (const json& call : *calls) {
    if (auto summary = summarize_tool_call(call)) summaries.push_back(std::move(*summary));
  }
  // Calls without a string name give no summary; when none is left, the range gets no note.
  if (summaries.empty()) return std::nullopt;
  return "used " + agents::join_texts(summaries, "; ");
}

}  // namespace

std::string collapse_and_truncate(std::string_view text, std::size_t n) {
  // decode_at and the character count need well-formed UTF-8, so the text passes through
  // lossy_utf8 first. The limit applies after collapsing, and a cut text has `n` characters plus
  // the ellipsis.
  const std::string collapsed = collapse_whitespace(lossy_utf8(text));
  if (characters(collapsed) <= n) return collapsed;
  return std::string(first_utf8_chars(collapsed, n)) + "\u2026";
}

std::optional<std::string> summarize_tool_call(const json& call) {
  static const json::json_pointer kName("/function/name");
  static const json::json_pointer kArguments("/function/arguments");
  if (!call.is_object() || !call.contains(kName) || !call.at(kName).is_string())
    return std::nullopt;
  const std::string name = call.at(kName).get<std::string>();
  if (!call.contains(kArguments) || !call.at(kArguments).is_string()) return name;
  const auto arguments = parse_json_input(call.at(kArguments).get_ref<const std::string&>());
  if (!arguments || !arguments->is_object()) return name;
  // The first key present in this order decides: {"path": "a", "query": "b"} gives the name and
  // "b". If its value is not a string, the later keys are not tried.
  for (const char* key : {"description", "query", "path", "file_path"}) {
    const auto value = arguments->find(key);
    if (value == arguments->end()) continue;
    if (!value->is_string()) return name;
    return name + ": " +
           collapse_and_truncate(value->get_ref<const std::string&>(), kArgumentValue);
  }
  return name;
}

std::optional<std::string> build_working_notes(std::span<const json> client_messages,
                                               std::span<const ArchivedRange> ranges) {
  std::vector<std::string> notes;
  std::size_t total = 0;
  for (const ArchivedRange& range : std::views::reverse(ranges)) {
    if (notes.size() == kMostNotes) break;
    const json& lead = client_messages[range.start];
    if (!agents::has_role(lead, "assistant")) continue;
    std::optional<std::string> note = note_of(lead);
    if (!note || trim_unicode_whitespace(*note).empty()) continue;
    std::size_t length = characters(*note);
    // Only the notes themselves count towards the 2600 characters, not the heading, the "- " or
    // the line breaks.
    if (total + length > kNoteCharacters) {
      const std::size_t left = total > kNoteCharacters ? 0 : kNoteCharacters - total;
      // With too little room left the walk ends, even if an older note were short enough to fit.
      if (left < kShortestCut) break;
      // One character is kept for the ellipsis: with 2500 used, a note of 221 is cut to 99 plus
      // the ellipsis and fills the 2600 exactly.
      note = collapse_and_truncate(*note, left - 1);
      length = characters(*note);
    }
    notes.push_back("- " + *note);
    total += length;
  }
  if (notes.empty()) return std::nullopt;
  std::ranges::reverse(notes);
  return std::string(kNotesHeading) + agents::join_texts(notes, "\n");
}

}  // namespace vellumo::context
