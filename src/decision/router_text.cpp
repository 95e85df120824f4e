/*
 * Reduces chat messages to short, comparable text and checks the shape of tool names and text
 * parts. router_message_text picks the readable text out of a message and sends it through
 * clip_middle, so a caller gets a bounded string however long the content is. word_set and
 * is_router_continue_turn lower-case what they read, so comparisons ignore case. The functions
 * share no state, and JSON of an unexpected type gives an empty or negative result instead of an
 * error.
 */
#include "decision/router_text.h"

#include <algorithm>
#include <array>

#include "agents/message_text.h"
#include "base/utf8.h"

namespace vellumo::decision {

namespace {

constexpr std::size_t kContentPartsRead = 8;
constexpr std::size_t kWordsKept = 256;
constexpr std::size_t kShortestWord = 3;
constexpr std::size_t kLongestToolName = 128;

constexpr std::array<std::string_view, 14> kContinueReplies = {
    "go on", "resume", "proceed", "continue", "keep going", "continue please", "ต่อ",
    "ทำต่อ",  "ต่อเลย",  "ลุยต่อ",    "ทำต่อเลย",  "ลุยต่อเลย",    "จัดการต่อเลย",      "ดำเนินการต่อ"};

bool is_content_text_part(const nlohmann::json& part) {
  if (!part.is_object()) {
    return false;
  }
  const auto type = agents::string_member(part, "type");
  return type && (*type == "text" || *type == "input_text" || *type == "output_text");
}

// `text` without its trailing "!", ".", "?" and "。".
std::string_view without_closing_marks(std::string_view text) {
  constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";
  while (!text.empty()) {
    // Looking at one byte is enough here: every byte of a multi-byte UTF-8 character is above the
    // ASCII range, so no character is cut in half.
    if (text.back() == '!' || text.back() == '.' || text.back() == '?') {
      text.remove_suffix(1);
    } else if (text.ends_with(kIdeographicFullStop)) {
      text.remove_suffix(kIdeographicFullStop.size());
    } else {
      break;
    }
  }
  return text;
}

bool is_tool_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string clip_middle(std::string_view text, std::size_t limit) {
  if (count_utf8_characters(text) <= limit) {
    return std::string(text);
  }
  // The 3 stands for the space, the ellipsis and the space. A limit of 900 gives a tail of 450 and
  // a head of 447, and 447 + 3 + 450 = 900.
  const std::size_t tail = limit / 2;
  const std::size_t head = limit - tail - 3;
  return std::string(first_utf8_characters(text, head)) + " \xE2\x80\xA6 " +
         std::string(last_utf8_characters(text, tail));
}

std::string router_message_text(const nlohmann::json& message, std::size_t limit) {
  if (!message.is_object()) {
    return {};
  }
  const auto content = message.find("content");
  if (content == message.end()) {
    return {};
  }
  if (content->is_string()) {
    return clip_middle(content->get_ref<const std::string&>(), limit);
  }
  if (!content->is_array()) {
    return {};
  }
  std::string text;
  // Counts elements, not texts: an image among the first 8 uses up a place.
  const std::size_t read = std::min(content->size(), kContentPartsRead);
  for (std::size_t i = 0; i < read; ++i) {
    const auto& part = (*content)[i];
    const auto part_text = agents::string_member(part, "text");
    if (!is_content_text_part(part) || !part_text) {
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    // Clipping each part first bounds the joined text before the final clip: at limit 900, 8 parts
    // and 7 spaces make at most 7207 characters.
    text += clip_middle(*part_text, limit);
  }
  return clip_middle(text, limit);
}

std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> words;
  std::size_t kept = 0;
  for (const auto run : letter_and_number_runs(text)) {
    if (kept == kWordsKept) {
      break;
    }
    if (count_utf8_characters(run) >= kShortestWord) {
      words.insert(to_lower_unicode(run));
      // Repeated words count too, so 256 runs of the same word end the search with one entry; runs
      // that are too short do not count.
      ++kept;
    }
  }
  return words;
}

bool is_router_continue_turn(std::string_view text) {
  // Marks are removed after the trim, so " Continue!! " becomes "continue" and matches, while
  // "continue with the tests" stays a request of its own.
  const std::string reply = to_lower_unicode(without_closing_marks(trim_unicode_whitespace(text)));
  for (const auto candidate : kContinueReplies) {
    if (reply == candidate) {
      return true;
    }
  }
  return false;
}

bool is_valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestToolName) {
    return false;
  }
  for (const char c : name) {
    if (!is_tool_name_byte(c)) {
      return false;
    }
  }
  return true;
}

// The result is a view, so `value` must stay alive and unchanged while it is used.
std::optional<std::string_view> function_member(const nlohmann::json& value,
                                                std::string_view name) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto function = value.find("function");
  return function == value.end() ? std::nullopt : agents::string_member(*function, name);
}

bool all_text_parts(const nlohmann::json& parts) {
  if (!parts.is_array()) {
    return false;
  }
  for (const auto& part : parts) {
    const auto type = agents::string_member(part, "type");
    // Stricter than is_content_text_part: "output_text" is refused, and one unfit part fails the
    // whole array.
    if (!type || (*type != "text" && *type != "input_text") ||
        !agents::string_member(part, "text")) {
      return false;
    }
  }
  return true;
}

}  // namespace vellumo::decision
