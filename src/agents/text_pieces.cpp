/*
 * Cuts text into views or copied parts and joins strings again; the line views are valid only
 * while the caller's text lives.
 */
#include "agents/text_pieces.h"

#include "agents/chat_role.h"

namespace vellumo::agents {

std::vector<std::string_view> collect_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a "\r" before a found "\n" goes: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // Without a further "\n" the rest is used up, which ends the loop; end + 1 would wrap to 0.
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
    if (i > 0) {
      joined += separator;
    }
    joined += texts[i];
  }
  return joined;
}

}  // namespace vellumo::agents
