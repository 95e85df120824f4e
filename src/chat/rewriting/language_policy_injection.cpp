/*
 * Puts an instruction about languages at the front of a chat body, changing the body in place. A
 * leading user message gets a new system message before it; a leading system message with string
 * content gets the text ahead of its own. Bodies of another shape stay untouched and answer false.
 * A second call on the same body would add the text again.
 */
#include "chat/rewriting/language_policy_injection.h"

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace vellumo::chat {

namespace {

constexpr std::string_view kProtocolSentence =
    "Do not enable reasoning when it is disabled. Preserve exact-output requirements, source "
    "code, identifiers, commands, paths, technical terms, tool names, JSON keys and tool "
    "arguments. Follow the existing tool protocol and schema strictly.";

std::string_view reasoning_sentence(Language language) {
  switch (language) {
    case Language::th:
      return "When reasoning is enabled, write user-visible reasoning text in Thai (ภาษาไทย).";
    case Language::en:
      return "When reasoning is enabled, write user-visible reasoning text in English.";
    case Language::auto_detect:
      break;
  }
  return "";
}

// Unlike the reasoning sentence, this one is not empty for auto_detect, since the instruction then
// names the user's language.
std::string_view response_sentence(Language language) {
  switch (language) {
    case Language::th:
      return "Use Thai (ภาษาไทย) for natural-language final answers.";
    case Language::en:
      return "Use English for natural-language final answers.";
    case Language::auto_detect:
      break;
  }
  return "Use the user's language for natural-language final answers unless otherwise "
         "requested.";
}

// The three sentences on their own lines; an empty reasoning sentence leaves no empty line.
std::string instruction(Language reasoning, Language response) {
  std::string text(reasoning_sentence(reasoning));
  text += '\n';
  text += response_sentence(response);
  text += '\n';
  text += kProtocolSentence;
  return std::string(trim_unicode_whitespace(text));
}

}  // namespace

bool inject_language_policy(Language reasoning, Language response, nlohmann::json& body) {
  // One fixed language is enough to go on: reasoning "auto" with response "en" still adds the
  // response and protocol sentences.
  if (reasoning == Language::auto_detect && response == Language::auto_detect) {
    return false;
  }
  if (!body.is_object()) {
    return false;
  }
  const auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) {
    return false;
  }
  nlohmann::json& first = messages->front();
  // end() stands for both "not an object" and "no role", so one test below covers the two.
  const auto role = first.is_object() ? first.find("role") : first.end();
  if (role == first.end() || !role->is_string()) {
    return false;
  }
  if (*role == "user") {
    // The insertion shifts the array and may reallocate it, so `first` and `role` must not be used
    // afterwards; hence the immediate return.
    messages->insert(messages->begin(),
                     nlohmann::json{{"role", "system"},
                                    {"content", instruction(reasoning, response)}});
    return true;
  }
  const auto content = first.find("content");
  // A system message whose content is an array of parts is left alone, as is a first message of
  // another role, such as "assistant".
  if (*role != "system" || content == first.end() || !content->is_string()) {
    return false;
  }
  // The old text follows after a blank line; an empty one is simply replaced, which avoids
  // trailing line feeds.
  const std::string old = content->get<std::string>();
  *content = old.empty() ? instruction(reasoning, response)
                         : instruction(reasoning, response) + "\n\n" + old;
  return true;
}

}  // namespace vellumo::chat
