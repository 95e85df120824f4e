#pragma once
// The text of OpenAI-style chat messages: their roles and string members, their content taken
// apart into lines and text parts, lenient and strict text views of a message, and the walk
// over a conversation's leading instruction messages. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellumo::agents {

// --- Roles and text members of a message.

// The member `name` of `value` when `value` is an object whose `name` is a string; none
// otherwise. The view points into `value`.
std::optional<std::string_view> string_member(const nlohmann::json& value, std::string_view name);

// The message's "role" when it is a string; none otherwise.
std::optional<std::string_view> message_role(const nlohmann::json& message);

// Whether the message's role is a string equal to `role`.
bool has_role(const nlohmann::json& message, std::string_view role);

// Whether the message's role is "system" or "developer": the messages that carry instructions.
bool is_instruction_message(const nlohmann::json& message);

// --- The two ways chat text is taken apart: a text into its lines, chat content into its
// text parts.

// The lines of `text`, split at "\n", each without a "\r" directly before its "\n". A final
// line end makes no empty line after it; the empty text has no lines. The views point into
// `text`.
std::vector<std::string_view> collect_lines(std::string_view text);

// In order, the "text" member of every element of `parts` that is an object with a string
// "text"; every other element is passed over. Not an array: no texts.
std::vector<std::string> collect_text_parts(const nlohmann::json& parts);

// `texts` joined with `separator` between neighbours.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// --- A lenient text view of a chat message's content, for matching words in it.

// A string gives itself; an array gives the string "text" of each element that has one, joined
// with "\n" (other elements are passed over, whatever their type); any other value gives its
// compact JSON text ("null" for null). Never throws. Pure; any thread.
std::string content_to_text(const nlohmann::json& content);

// --- The plain text of one chat message, for callers that look at what a turn says.

// The text of `message`'s "content": a string content as it is; an array content whose every
// element is an object with "type" "text" or "input_text" and a string "text", those texts
// joined with "\n" (an empty array gives the empty text). None for an array holding any other
// element, for any other content type, for a missing content, and when `message` is not an
// object. Pure; any thread.
std::optional<std::string> message_text(const nlohmann::json& message);

// --- Walking the leading instruction messages of a conversation, as the smart-prefix
// builder takes them.

// An iterator over the system and developer messages at the start of a messages array.
// Not thread-safe; one walk per object.
class LeadingSystemMessages {
 public:
  // REQUIRES: `messages` outlives this object and does not change during the walk.
  explicit LeadingSystemMessages(const nlohmann::json& messages) : messages_(messages) {}

  // A copy of the next message while the messages from the start have the role "system" or
  // "developer"; none from the first message with any other role (or no text role) on, and for
  // good after that. Not an array: none at once.
  std::optional<nlohmann::json> next_system_message();

 private:
  const nlohmann::json& messages_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace vellumo::agents
