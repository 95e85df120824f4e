/*
 * Decides whether a chat request is a turn to ask about and condenses it into two bounded texts.
 * router_turn_context runs the gates in a fixed order, finds the last message that is not a time
 * reminder and branches on its role. Complete tool results, and a continue reply after an agent
 * message, go to agent_turn_context, which gathers the task and the recent agent messages line by
 * line; other user messages serve as their own summary. Each refusal is a constant code, and the
 * first gate that fails decides it. The helpers hand out pointers and spans into the request,
 * which must outlive them.
 */
#include "decision/router_turn.h"

#include <algorithm>
#include <cstddef>
#include <set>

#include "agents/message_text.h"
#include "agents/time_reminder.h"
#include "base/utf8.h"
#include "context/selection/message_collectors.h"
#include "decision/router_text.h"

namespace vellumo::decision {

namespace {

using Json = nlohmann::json;
using Messages = std::span<const Json>;

constexpr std::size_t kTaskSearch = 128;
constexpr std::size_t kAgentMessagesExamined = 32;
constexpr std::size_t kAgentMessagesTaken = 8;
constexpr std::size_t kToolCallsRead = 4;
// These limits apply to single texts and kTurnLimit to the whole summary. Eight observations of
// 220 characters already make 1760, so the final clip to 900 is needed as well.
constexpr std::size_t kTaskLimit = 280;
constexpr std::size_t kTurnLimit = 900;
constexpr std::size_t kProgressLimit = 120;
constexpr std::size_t kObservationLimit = 220;

bool is_time_reminder(const Json& message) {
  return agents::parse_time_reminder(message).has_value();
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Null stands for a missing member, a member of another type and a `value` that is not an object.
// Otherwise the pointer leads into `value`.
const Json* array_member(const Json& value, std::string_view name) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto member = value.find(name);
  return member != value.end() && member->is_array() ? &*member : nullptr;
}

// The index of the last message before `end` that is not a time reminder.
std::optional<std::size_t> last_real_message(Messages messages, std::size_t end) {
  // Counting down to 1 and reading i - 1 keeps the unsigned index from wrapping; with `end` 0
  // there is no match.
  for (std::size_t i = end; i > 0; --i) {
    if (!is_time_reminder(messages[i - 1])) {
      return i - 1;
    }
  }
  return std::nullopt;
}

bool explicit_tool_choice(const Json& request) {
  const auto choice = request.find("tool_choice");
  if (choice == request.end() || choice->is_null()) {
    return false;
  }
  // "none" and an object naming a function both count as explicit; a missing or null choice,
  // "auto" and "required" leave the choice open.
  return !(choice->is_string() && (*choice == "auto" || *choice == "required"));
}

// The first message must take the advisory: a user message, or a system or developer message
// with text content.
bool supported_policy_format(const Json& first) {
  const auto role = agents::message_role(first);
  if (role == "user") {
    return true;
  }
  if (role != "system" && role != "developer") {
    return false;
  }
  const auto content = first.find("content");
  // An empty content array passes too, because all_text_parts is true for it.
  return content != first.end() && (content->is_string() || all_text_parts(*content));
}

// Where an agent turn's summary is taken from: the messages up to and including `last`.
struct AgentRange {
  std::size_t end = 0;  // one past the last message of the range
  // The user's continue reply; set only when such a reply led to this range, and not itself part
  // of the range.
  std::optional<std::string> continuation;
};

// The two texts of an agent turn, line by line.
struct AgentSummary {
  std::string state;
  std::string match;

  // Labels such as "Observation" go into `state` only. In `match` they would count as words when
  // the tools are ranked.
  void add(std::string_view state_line, std::string_view match_line) {
    state.append(state_line).push_back('\n');
    match.append(match_line).push_back('\n');
  }
};

void summarise_agent_message(const Json& message, AgentSummary& summary) {
  if (agents::has_role(message, "assistant")) {
    if (const Json* calls = array_member(message, "tool_calls")) {
      for (std::size_t i = 0; i < std::min(calls->size(), kToolCallsRead); ++i) {
        // The limit of 4 counts calls read, so a call with an unusable name is left out without a
        // later one taking its place.
        const auto name = function_member((*calls)[i], "name");
        if (name && is_valid_tool_name(*name)) {
          // The names of earlier calls stay out of `match`, so a tool gains no rank just by having
          // been called.
          summary.state.append("Previously called: ").append(*name).push_back('\n');
        }
      }
    }
    const auto progress = router_message_text(message, kProgressLimit);
    if (!is_blank(progress)) {
      summary.add("Agent progress: " + progress, progress);
    }
  } else if (agents::has_role(message, "tool") || agents::has_role(message, "function")) {
    const auto name = agents::string_member(message, "name");
    // A name that fails the check never reaches the summary: "read file", with its space, is shown
    // as "Observation (tool): ".
    const std::string shown = name && is_valid_tool_name(*name) ? std::string(*name) : "tool";
    const auto observation = router_message_text(message, kObservationLimit);
    // Unlike blank progress, an empty result still adds its line, so `state` shows that a tool
    // answered.
    summary.add("Observation (" + shown + "): " + observation, observation);
  }
}

std::expected<TurnContext, std::string_view> agent_turn_context(Messages messages,
                                                                const AgentRange& range) {
  // Cuts off what follows the range, such as a continue reply or closing time reminders, before
  // the task and the agent messages are looked up. `end` must not exceed the number of messages.
  const Messages turn = messages.first(range.end);
  AgentSummary summary;
  if (const Json* task = find_task_message(turn)) {
    const auto text = router_message_text(*task, kTaskLimit);
    if (!is_blank(text)) {
      summary.add("Task: " + text, text);
    }
  }
  if (range.continuation) {
    summary.state.append("Continuation: ").append(*range.continuation).push_back('\n');
  }
  auto agent =
      context::collect_trailing_agent_messages(turn, kAgentMessagesExamined, kAgentMessagesTaken);
  // The order matters for the clip below: clip_middle keeps both ends, so the task line at the
  // start and the lines added last survive while the middle is dropped.
  std::reverse(agent.begin(), agent.end());
  for (const Json& message : agent) {
    summarise_agent_message(message, summary);
  }
  // Tests `state` and not `match`, which may rightly be empty, for example when only names of
  // earlier calls were found.
  if (is_blank(summary.state)) {
    return std::unexpected("EMPTY_AGENT_CONTEXT");
  }
  return TurnContext{.state = clip_middle(summary.state, kTurnLimit),
                     .match_text = clip_middle(summary.match, kTurnLimit),
                     .agent_turn = true};
}

// A current user message: a continue reply after the agent's own message continues the agent
// turn, anything else is a plain turn.
std::expected<TurnContext, std::string_view> user_turn_context(Messages messages,
                                                               std::size_t current) {
  auto text = router_message_text(messages[current], kTurnLimit);
  if (is_blank(text)) {
    return std::unexpected("EMPTY_TEXT");
  }
  const auto previous = last_real_message(messages, current);
  if (is_router_continue_turn(text) && previous && is_agent_message(messages[*previous])) {
    // With user, assistant, time reminder and "continue" at 0 to 3, `current` is 3 and `previous`
    // is 1, so the range ends at 2 and the reply is passed on separately. After another user
    // message, "continue" stays a plain turn.
    return agent_turn_context(messages, {.end = *previous + 1, .continuation = std::move(text)});
  }
  return TurnContext{.state = text, .match_text = text, .agent_turn = false};
}

}  // namespace

bool is_agent_message(const Json& message) {
  return agents::has_role(message, "tool") || agents::has_role(message, "assistant");
}

bool tool_results_complete(Messages messages) {
  const auto results = context::collect_trailing_tool_messages(messages);
  const std::size_t count = results.size();
  // Without a message before the results there is nothing that asked for them, and the index below
  // would wrap.
  if (count >= messages.size()) {
    return false;
  }
  const Json& asking = messages[messages.size() - count - 1];
  const Json* calls = array_member(asking, "tool_calls");
  if (!agents::has_role(asking, "assistant") || !calls || calls->size() != count) {
    return false;
  }
  std::set<std::string> call_ids;
  for (const auto& call : *calls) {
    if (const auto id = agents::string_member(call, "id")) {
      call_ids.emplace(*id);
    }
  }
  std::set<std::string> answered_ids;
  for (const Json& result : results) {
    if (const auto id = agents::string_member(result, "tool_call_id")) {
      answered_ids.emplace(*id);
    }
  }
  // The size test catches missing and repeated call ids, the set comparison wrong answers: calls a
  // and b with results a and a give {a, b} against {a}, which is false.
  return call_ids.size() == count && context::string_sets_equal(call_ids, answered_ids);
}

const Json* find_task_message(Messages messages) {
  const Json* first_user = nullptr;
  const std::size_t searched = std::min(messages.size(), kTaskSearch);
  for (std::size_t back = 1; back <= searched; ++back) {
    // Time reminders and other roles use up the search as well: of 200 messages, indexes 199 down
    // to 72 are looked at.
    const Json& message = messages[messages.size() - back];
    if (!agents::has_role(message, "user") || is_time_reminder(message)) {
      continue;
    }
    if (!is_router_continue_turn(router_message_text(message, kTaskLimit))) {
      return &message;
    }
    // Keeps the newest continue reply as the fallback for a conversation whose searched user
    // messages are all continue replies.
    if (!first_user) {
      first_user = &message;
    }
  }
  return first_user;
}

std::expected<TurnContext, std::string_view> router_turn_context(const Json& request) {
  if (!request.is_object()) {
    return std::unexpected("NO_MESSAGES");
  }
  if (explicit_tool_choice(request)) {
    return std::unexpected("EXPLICIT_TOOL_CHOICE");
  }
  const Json* messages_json = array_member(request, "messages");
  if (!messages_json) {
    return std::unexpected("NO_MESSAGES");
  }
  // A view of the request's own array, without a copy; array_member has already made sure of the
  // type.
  const Messages messages = messages_json->get_ref<const Json::array_t&>();
  // The empty test must come first, since front() needs an element. An empty array therefore gets
  // this code and not "NO_MESSAGES".
  if (messages.empty() || !supported_policy_format(messages.front())) {
    return std::unexpected("UNSUPPORTED_POLICY_FORMAT");
  }
  const auto current = last_real_message(messages, messages.size());
  if (!current) {
    return std::unexpected("NO_MESSAGES");
  }
  const Json& message = messages[*current];
  const auto role = agents::message_role(message);
  if (role == "assistant") {
    const Json* calls = array_member(message, "tool_calls");
    return std::unexpected(calls && !calls->empty() ? "PENDING_TOOL_CALLS" : "UNSUPPORTED_TURN");
  }
  if (role == "tool") {
    // The span ends at the current message, so time reminders after it do not break the closing
    // run of results.
    if (!tool_results_complete(messages.first(*current + 1))) {
      return std::unexpected("PENDING_TOOL_CALLS");
    }
    return agent_turn_context(messages, {.end = *current + 1});
  }
  if (role == "user") {
    return user_turn_context(messages, *current);
  }
  // Reached by any other role or none, for example when a system message is the last one.
  return std::unexpected("UNSUPPORTED_TURN");
}

}  // namespace vellumo::decision
