/*
 * Gathers instruction texts and the remaining messages in one pass, then builds a new array with
 * the joined text in front. The input is never changed, and the first unreadable instruction
 * message ends the whole merge with its error.
 */
#include "agents/system_message_merge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agents/message_text.h"
#include "base/utf8.h"

namespace vellumo::agents {

namespace {

// A part is a text part unless its "type" is a string other than "text" and "input_text".
bool is_text_part(const nlohmann::json& part) {
  const auto type = string_member(part, "type");
  return !type || *type == "text" || *type == "input_text";
}

// Stricter than collect_text_parts: one bad part fails the message instead of being passed over.
// An empty array gives the empty text, which the caller then drops.
Result<std::string> text_of_parts(const nlohmann::json& parts) {
  std::vector<std::string> texts;
  for (const auto& part : parts) {
    if (!is_text_part(part)) {
      return fail(
          "System/developer messages must contain text only; image input belongs in a "
          "user message");
    }
    const auto text = string_member(part, "text");
    if (!text) {
      return fail("System/developer message text part is missing its text field");
    }
    texts.emplace_back(*text);
  }
  return join_texts(texts, "\n");
}

Result<std::string> instruction_text(const nlohmann::json& message) {
  const auto content = message.find("content");
  if (content == message.end() || content->is_null()) {
    return std::string();
  }
  if (content->is_string()) {
    return content->get<std::string>();
  }
  if (content->is_array()) {
    return text_of_parts(*content);
  }
  return fail("System/developer message content must be a string or text parts");
}

bool needs_merge(const nlohmann::json& messages) {
  const auto count = std::ranges::count_if(messages, is_instruction_message);
  // The count test comes first, so front() is never called on an empty array. A lone leading
  // system message needs no merge, and its content is then not checked at all.
  return count > 1 || (count == 1 && !has_role(messages.front(), "system"));
}

}  // namespace

Result<MergedSystemMessages> collect_system_text(const nlohmann::json& messages) {
  if (!messages.is_array()) {
    return fail("messages must be an array");
  }
  if (!needs_merge(messages)) {
    return MergedSystemMessages();
  }
  std::vector<std::string> kept;
  // Made an array explicitly, since a default json value is null and would stay null if no other
  // message followed.
  nlohmann::json others = nlohmann::json::array();
  for (const auto& message : messages) {
    if (!is_instruction_message(message)) {
      others.push_back(message);
      continue;
    }
    auto text = instruction_text(message);
    if (!text) {
      return fail(text.error());
    }
    // Trimming only decides whether the text counts; the text is kept with its outer white space.
    if (!trim_unicode_whitespace(*text).empty()) {
      kept.push_back(std::move(*text));
    }
  }
  if (kept.empty()) {
    return MergedSystemMessages(std::move(others));
  }
  nlohmann::json merged = nlohmann::json::array();
  // For example, user "Q", system "A", developer "B" become system "A\n\nB", then user "Q".
  const nlohmann::json system_message = {{"role", "system"}, {"content", join_texts(kept, "\n\n")}};
  merged.push_back(system_message);
  merged.insert(merged.end(), others.begin(), others.end());
  return MergedSystemMessages(std::move(merged));
}

}  // namespace vellumo::agents
