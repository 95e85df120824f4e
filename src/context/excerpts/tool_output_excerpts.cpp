/*
 * Cuts long tool results down to their two ends inside a copy of a request. Reading and replacing
 * share one lookup of the text value, so both work on the same string. offload_tool_outputs first
 * finds where the current tool chain starts, then picks a limit for each tool message by its
 * place. The same text and limit give the same excerpt, which lets is_moderate_excerpt rebuild one
 * and compare.
 */
#include "context/excerpts/tool_output_excerpts.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "agents/message_text.h"
#include "base/hashing.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

namespace {

using nlohmann::json;

// The JSON string value that tool_message_text reads, or nullptr; `Json` is json or const json.
template <class Json>
Json* tool_text_value(Json& message) {
  // The result points into `message`, so writing through it changes the message in place. An array
  // of several parts gives nullptr, as an excerpt stands for exactly one text.
  if (!message.is_object()) return nullptr;
  const auto content = message.find("content");
  if (content == message.end()) return nullptr;
  if (content->is_string()) return &*content;
  if (!content->is_array() || content->size() != 1) return nullptr;
  Json& part = content->front();
  if (!part.is_object()) return nullptr;
  const auto type = part.find("type");
  const auto text = part.find("text");
  if (type == part.end() || !type->is_string() || text == part.end() || !text->is_string()) {
    return nullptr;
  }
  const auto& name = type->template get_ref<const std::string&>();
  return name == "text" || name == "input_text" ? &*text : nullptr;
}

// Replaces the tool text of `message` by its excerpt when the rule allows; whether it did.
bool excerpt_in_place(json& message, std::uint64_t limit) {
  json* value = tool_text_value(message);
  if (value == nullptr) return false;
  const auto& text = value->get_ref<const std::string&>();
  // The saturating subtraction matters for kNoExcerptLimit, where limit + 512 would wrap to 511
  // and shorten nearly everything. With limit 2048, a text of 2559 bytes stays whole and one of
  // 2560 goes on.
  if (saturating_subtract(text.size(), limit) < kExcerptThreshold) return false;
  std::string excerpt = tool_output_excerpt(text, limit);
  // Those 2560 bytes become at most 2048 plus a notice of about 355. That is less than 512 over
  // the limit, so the same limit does not cut the excerpt again.
  if (excerpt.size() >= text.size()) return false;
  *value = std::move(excerpt);
  return true;
}

bool has_tool_calls(const json& message) {
  const auto calls = message.find("tool_calls");
  return calls != message.end() && calls->is_array() && !calls->empty();
}

// The index after which tool results belong to the current tool chain; none when a user
// message follows the last tool-calling assistant message.
std::optional<std::size_t> current_chain_start(const json::array_t& messages,
                                               std::size_t last_user) {
  std::optional<std::size_t> last_caller;
  // The last caller wins: in user 0, call 1, tool 2, call 3, tool 4 the chain starts at 3, so only
  // tool 4 is current. Without a caller the last user message is the start.
  for (std::size_t at = 0; at < messages.size(); ++at) {
    if (agents::has_role(messages[at], "assistant") && has_tool_calls(messages[at]))
      last_caller = at;
  }
  const std::size_t start = last_caller.value_or(last_user);
  if (start < last_user) return std::nullopt;
  return start;
}

}  // namespace

std::optional<std::string_view> tool_message_text(const json& message) {
  const json* value = tool_text_value(message);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::string_view utf8_tail(std::string_view text, std::uint64_t max_bytes) {
  // The start is 0 when the text fits, and otherwise moves forward past continuation bytes: for
  // the 3 bytes of "aé" and a limit of 1 it goes from 2 to 3, which leaves an empty tail.
  std::size_t start = static_cast<std::size_t>(saturating_subtract(text.size(), max_bytes));
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

std::string tool_output_excerpt(std::string_view text, std::uint64_t limit) {
  const std::uint64_t half = limit / 2;
  return fmt::format(
      "{}\n[Vellumo tool-result excerpt: {} original UTF-8 bytes; sha256={}. Middle omitted from "
      "active context; full original retained locally. This is incomplete data. If needed, "
      "repeat the original read/search with narrower parameters; do not repeat a mutating "
      "operation solely to recover output.]\n{}",
      cut_utf8(text, static_cast<std::size_t>(std::min<std::uint64_t>(half, text.size()))),
      text.size(), sha256_hex(text), utf8_tail(text, half));
}

json excerpt_tool_message(const json& message, std::uint64_t limit) {
  json copy = message;
  excerpt_in_place(copy, limit);
  return copy;
}

ShortenedRequest offload_tool_outputs(const json& request, std::uint64_t result_limit,
                                      std::uint64_t current_result_limit,
                                      std::span<const std::uint64_t> protected_indices) {
  ShortenedRequest result{.request = request, .indices = {}};
  json::array_t* found = mutable_request_messages(result.request);
  if (!found) return result;
  json::array_t& messages = *found;
  const auto last_user =
      std::ranges::find_if(messages.rbegin(), messages.rend(),
                           [](const json& m) { return agents::has_role(m, "user"); });
  if (last_user == messages.rend()) return result;
  // Turns the reverse iterator into a forward index: with 5 messages and the user at 0, the
  // distance to rend() is 1, so the index is 0.
  const auto chain_start = current_chain_start(
      messages, static_cast<std::size_t>(std::distance(last_user, messages.rend()) - 1));
  const std::set<std::uint64_t> protected_set(protected_indices.begin(), protected_indices.end());
  for (std::size_t at = 0; at < messages.size(); ++at) {
    if (!agents::has_role(messages[at], "tool")) continue;
    // A protected message gets the current limit wherever it stands; an unprotected one before the
    // chain start does not, even when it follows the last user message.
    const bool current = (chain_start && at > *chain_start) || protected_set.contains(at);
    if (excerpt_in_place(messages[at], current ? current_result_limit : result_limit)) {
      result.indices.push_back(at);
    }
  }
  return result;
}

bool is_moderate_excerpt(const json& original, const json& candidate) {
  if (!agents::has_role(original, "tool") || !agents::has_role(candidate, "tool")) return false;
  if (original.value("tool_call_id", json()) != candidate.value("tool_call_id", json())) {
    return false;
  }
  // The comparison covers the whole message, so a difference in another member also gives false. A
  // text under 640 bytes stays whole with both limits, which makes the two excerpts equal and the
  // answer false.
  const json moderate = excerpt_tool_message(original, kModerateExcerptLimit);
  return candidate == moderate && moderate != excerpt_tool_message(original, kMinimalExcerptLimit);
}

}  // namespace vellumo::context
