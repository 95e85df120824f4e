/*
 * Reads roles, lines and text out of chat messages. string_member does the type checks that the
 * role tests and part collectors rely on, so malformed messages give no value instead of an
 * exception. content_to_text takes whatever text it finds, while message_text gives none if one
 * part is not plain text.
 */
#include "agents/message_text.h"

#include <algorithm>

#include "base/json_write.h"

namespace vellumo::agents {

namespace {

bool is_plain_text_part(const nlohmann::json& part) {
  const auto type = string_member(part, "type");
  // An empty "text" string still counts, since the test is whether the member is there, not what
  // it holds.
  return (type == "text" || type == "input_text") && string_member(part, "text");
}

}  // namespace

std::optional<std::string_view> string_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto member = value.find(name);
  if (member == value.end() || !member->is_string()) {
    return std::nullopt;
  }
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<std::string_view> message_role(const nlohmann::json& message) {
  return string_member(message, "role");
}

bool has_role(const nlohmann::json& message, std::string_view role) {
  // An absent role compares unequal to any text, even the empty one.
  return message_role(message) == role;
}

bool is_instruction_message(const nlohmann::json& message) {
  return has_role(message, "system") || has_role(message, "developer");
}

std::vector<std::string_view> collect_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\n\nb\r" gives "a", an empty line and "b\r": the last "\r" stays because no "\n" follows
  // it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // Drops the line and its "\n"; on a last line without "\n" it drops the rest, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::vector<std::string> collect_text_parts(const nlohmann::json& parts) {
  std::vector<std::string> texts;
  if (!parts.is_array()) {
    return texts;
  }
  for (const auto& part : parts) {
    if (const auto text = string_member(part, "text")) {
      texts.emplace_back(*text);
    }
  }
  return texts;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Keyed on the index rather than on joined being empty, so an empty first text is still
    // followed by a separator.
    if (i > 0) {
      joined += separator;
    }
    joined += texts[i];
  }
  return joined;
}

std::string content_to_text(const nlohmann::json& content) {
  if (content.is_string()) {
    return content.get<std::string>();
  }
  if (content.is_array()) {
    return join_texts(collect_text_parts(content), "\n");
  }
  return to_compact(content);
}

std::optional<std::string> message_text(const nlohmann::json& message) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto content = message.find("content");
  if (content == message.end()) {
    return std::nullopt;
  }
  if (content->is_string()) {
    return content->get<std::string>();
  }
  // The parts are checked before collecting because collect_text_parts would silently skip an
  // unsuitable one. An empty array passes and gives the empty text.
  if (content->is_array() && std::ranges::all_of(*content, is_plain_text_part)) {
    return join_texts(collect_text_parts(*content), "\n");
  }
  return std::nullopt;
}

std::optional<nlohmann::json> LeadingSystemMessages::next_system_message() {
  // The order matters: the array and range tests must pass before messages_[next_] is read.
  ended_ = ended_ || !messages_.is_array() || next_ >= messages_.size() ||
           !is_instruction_message(messages_[next_]);
  if (ended_) {
    return std::nullopt;
  }
  return messages_[next_++];
}

}  // namespace vellumo::agents
