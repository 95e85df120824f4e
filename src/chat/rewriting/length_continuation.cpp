/*
 * Picks the output budget of a turn through a chain of tests that only read the body. The entry
 * function checks the switch and the incoming budget first; is_continuation_turn then checks the
 * body's shape before it looks into the last two messages. A body that fails a test keeps the
 * budget it came with.
 */
#include "chat/rewriting/length_continuation.h"

#include <string>

namespace vellumo::chat {

namespace {

constexpr std::uint32_t kDefaultBudget = 1024;
constexpr std::uint32_t kContinuationBudget = 16384;

bool is_non_empty_array(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  return member != object.end() && member->is_array() && !member->empty();
}

// A role of another JSON type compares unequal to the text, so it needs no type check.
bool has_role(const nlohmann::json& message, const char* role) {
  const auto found = message.find("role");
  return found != message.end() && *found == role;
}

bool is_continuation_request(const nlohmann::json& message) {
  const auto content = message.find("content");
  return has_role(message, "user") && content != message.end() &&
         *content == kLengthContinuationRequest;
}

// An assistant turn that was reasoning, not calling tools, when it hit its limit.
bool is_cut_reasoning_answer(const nlohmann::json& message) {
  // An empty "tool_calls" array counts as no tool calls. The type check must come before get_ref,
  // which throws on a non-string.
  const auto reasoning = message.find("reasoning_content");
  return has_role(message, "assistant") && !is_non_empty_array(message, "tool_calls") &&
         reasoning != message.end() && reasoning->is_string() &&
         !reasoning->get_ref<const std::string&>().empty();
}

bool is_streamed(const nlohmann::json& body) {
  const auto stream = body.find("stream");
  return stream != body.end() && *stream == true;
}

bool is_continuation_turn(const nlohmann::json& body) {
  if (!body.is_object() || !is_streamed(body) || !is_non_empty_array(body, "tools")) {
    return false;
  }
  const auto messages = body.find("messages");
  // With fewer than two messages, size() - 2 below would wrap around and index far past the end.
  if (messages == body.end() || !messages->is_array() || messages->size() < 2) {
    return false;
  }
  const auto& last = (*messages)[messages->size() - 1];
  const auto& before = (*messages)[messages->size() - 2];
  return last.is_object() && before.is_object() && is_continuation_request(last) &&
         is_cut_reasoning_answer(before);
}

}  // namespace

std::uint32_t append_length_continuation_note(const nlohmann::json& body, std::uint32_t budget,
                                              bool enabled) {
  // Another budget passes through: 4096 stays 4096 even on a continuation turn.
  if (!enabled || budget != kDefaultBudget) {
    return budget;
  }
  return is_continuation_turn(body) ? kContinuationBudget : kDefaultBudget;
}

}  // namespace vellumo::chat
