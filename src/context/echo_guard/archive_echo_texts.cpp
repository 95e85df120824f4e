/*
 * Edits chat request bodies as JSON values. Each public function works on a deep copy and answers
 * none as soon as the shape does not fit, so a caller gets a whole edited body or nothing.
 * build_archive_echo_retry() drops the records and then hands over to
 * append_discarded_attempt_notice(); the policy is attached separately. Suffix checks keep a
 * repeated call from adding a text twice.
 */
#include "context/echo_guard/archive_echo_texts.h"

#include <initializer_list>
#include <string>

#include "base/utf8.h"
#include "context/echo_guard/archive_echo_scanner.h"

namespace vellumo::context {

namespace {

bool has_role(const nlohmann::json& message, std::initializer_list<std::string_view> roles) {
  if (!message.is_object()) return false;
  const auto role = message.find("role");
  if (role == message.end() || !role->is_string()) return false;
  for (const auto wanted : roles) {
    if (role->get_ref<const std::string&>() == wanted) return true;
  }
  return false;
}

bool is_instruction(const nlohmann::json& message) {
  return has_role(message, {"system", "developer"});
}

// Appends the notice to array content unless some text part already ends with it.
void append_notice_part(nlohmann::json& parts) {
  // The whole array is searched before a part is added, so a notice followed by an image part is
  // still found.
  for (const auto& part : parts) {
    if (!part.is_object()) continue;
    const auto text = part.find("text");
    if (text == part.end() || !text->is_string()) continue;
    // Trimming both ends keeps the end of the text where trailing white space alone is gone.
    const std::string_view trimmed = trim_unicode_whitespace(text->get_ref<const std::string&>());
    if (trimmed.ends_with(kDiscardedAttemptNotice)) return;
  }
  parts.push_back({{"type", "text"}, {"text", kDiscardedAttemptNotice}});
}

}  // namespace

std::optional<nlohmann::json> attach_continuation_policy(const nlohmann::json& body) {
  nlohmann::json copy = body;
  const auto messages = copy.is_object() ? copy.find("messages") : copy.end();
  if (messages == copy.end() || !messages->is_array()) return std::nullopt;
  // Starts at 1 because a leading instruction is handled below; one further on makes the request
  // unfit for the policy.
  for (std::size_t i = 1; i < messages->size(); ++i) {
    if (is_instruction((*messages)[i])) return std::nullopt;
  }
  if (!messages->empty() && is_instruction(messages->front())) {
    // If "content" is missing, this inserts a null into the copy, which then fails the string
    // test.
    auto& content = messages->front()["content"];
    if (!content.is_string()) return std::nullopt;
    auto& text = content.get_ref<std::string&>();
    if (!text.ends_with(kContinuationPolicy)) {
      text.append("\n\n").append(kContinuationPolicy);
    }
    return copy;
  }
  messages->insert(messages->begin(),
                   nlohmann::json::object({{"role", "system"}, {"content", kContinuationPolicy}}));
  return copy;
}

std::optional<nlohmann::json> append_discarded_attempt_notice(const nlohmann::json& body) {
  nlohmann::json copy = body;
  const auto messages = copy.is_object() ? copy.find("messages") : copy.end();
  if (messages == copy.end() || !messages->is_array() || messages->empty()) return std::nullopt;
  for (auto message = messages->rbegin(); message != messages->rend(); ++message) {
    // The search ends at the last user message: if its content does not fit, the answer is none
    // and no earlier user message is tried.
    if (!has_role(*message, {"user"})) continue;
    auto content = message->find("content");
    if (content == message->end()) return std::nullopt;
    if (content->is_string()) {
      auto& text = content->get_ref<std::string&>();
      if (!text.ends_with(kDiscardedAttemptNotice)) {
        text.append("\n\n").append(kDiscardedAttemptNotice);
      }
      return copy;
    }
    if (content->is_array()) {
      append_notice_part(*content);
      return copy;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> build_archive_echo_retry(const nlohmann::json& body) {
  nlohmann::json copy = body;
  const auto messages = copy.is_object() ? copy.find("messages") : copy.end();
  if (messages == copy.end() || !messages->is_array()) return std::nullopt;
  nlohmann::json kept = nlohmann::json::array();
  for (auto& message : *messages) {
    if (!is_archive_record_message(message)) kept.push_back(std::move(message));
  }
  // Moved-out elements still count in `messages`, so equal sizes mean that no record was dropped;
  // with 5 messages of which 2 are records, `kept` holds 3. On this return the hollowed-out copy
  // is simply discarded.
  if (kept.size() == messages->size()) return std::nullopt;
  *messages = std::move(kept);
  return append_discarded_attempt_notice(copy);
}

}  // namespace vellumo::context
