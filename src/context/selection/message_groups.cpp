/*
 * Splits a conversation into groups that can be evicted whole and rejects one whose tool calls and
 * results do not pair up. normalize_tool_messages feeds the messages in order to a GroupBuilder,
 * stops at the first error, and lets finish settle the pins once all are in. Groups hold positions
 * rather than messages, so is_user_turn needs the same message array the groups were cut from.
 */
#include "context/selection/message_groups.h"

#include <set>
#include <string>
#include <string_view>

#include "agents/message_text.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

std::unexpected<ContextBudgetError> failure(Kind kind) {
  return std::unexpected(ContextBudgetError::of(kind));
}

// A plain answer: an assistant message without tool calls.
bool is_plain_answer(const json& message) {
  if (!agents::has_role(message, "assistant")) return false;
  const auto calls = message.find("tool_calls");
  return calls == message.end() || calls->is_null() || (calls->is_array() && calls->empty());
}

// The last entry of `groups_` is the open group that later messages join. Every id in `pending_`
// is also in `seen_`; only `pending_` shrinks.
class GroupBuilder {
 public:
  std::expected<void, ContextBudgetError> add(std::uint64_t index, const json& message) {
    const auto role = agents::message_role(message);
    if (!role) return failure(Kind::UnsupportedMessage);
    if (*role == "system" || *role == "developer") return add_instruction(index);
    if (*role == "user") return add_user(index);
    if (*role == "assistant") return add_assistant(index, message);
    if (*role == "tool") return add_tool_result(index, message);
    return failure(Kind::UnsupportedMessage);
  }

  MessageGroups finish(std::span<const json> messages) && {
    if (!pending_.empty()) return failure(Kind::PendingTools);
    for (MessageGroup& group : groups_) {
      // Pins are only ever added here, so one set by an instruction survives. A group of user and
      // plain answer stays evictable, while user, calling assistant and tool result is pinned
      // because no answer closes it.
      if (!is_plain_answer(messages[group.indices.back()])) group.pinned = true;
    }
    return std::move(groups_);
  }

 private:
  std::expected<void, ContextBudgetError> add_instruction(std::uint64_t index) {
    if (!pending_.empty()) return failure(Kind::InvalidToolChain);
    if (groups_.empty()) {
      groups_.push_back({.indices = {index}, .pinned = true});
    } else {
      // Joining pins the whole group, since groups leave whole and the instruction would go with
      // it. For user 0, assistant 1, system 2, assistant 3 the group {0, 1, 2, 3} stays pinned
      // although it ends with a plain answer.
      groups_.back().indices.push_back(index);
      groups_.back().pinned = true;
    }
    return {};
  }

  std::expected<void, ContextBudgetError> add_user(std::uint64_t index) {
    if (!pending_.empty()) return failure(Kind::InvalidToolChain);
    groups_.push_back({.indices = {index}, .pinned = false});
    return {};
  }

  std::expected<void, ContextBudgetError> add_assistant(std::uint64_t index, const json& message) {
    if (groups_.empty()) return failure(Kind::UnsupportedMessage);
    // Must come before add_calls, which fills `pending_` with this message's own calls; checked
    // afterwards, every calling assistant would fail.
    if (!pending_.empty()) return failure(Kind::InvalidToolChain);
    if (auto calls = add_calls(message); !calls) return calls;
    const auto function_call = message.find("function_call");
    if (function_call != message.end() && !function_call->is_null()) {
      return failure(Kind::UnsupportedMessage);
    }
    groups_.back().indices.push_back(index);
    return {};
  }

  std::expected<void, ContextBudgetError> add_calls(const json& message) {
    const auto calls = message.find("tool_calls");
    if (calls == message.end() || calls->is_null()) return {};
    if (!calls->is_array()) return failure(Kind::InvalidToolChain);
    for (const json& call : *calls) {
      const auto id = agents::string_member(call, "id");
      // `seen_` keeps answered ids too, so calling "a" again after its result arrived is an
      // InvalidToolChain.
      if (!id || id->empty() || !seen_.emplace(*id).second) return failure(Kind::InvalidToolChain);
      pending_.emplace(*id);
    }
    return {};
  }

  std::expected<void, ContextBudgetError> add_tool_result(std::uint64_t index,
                                                          const json& message) {
    if (groups_.empty()) return failure(Kind::UnsupportedMessage);
    const auto id = agents::string_member(message, "tool_call_id");
    if (!id) return failure(Kind::InvalidToolChain);
    const auto pending = pending_.find(*id);
    if (pending == pending_.end()) return failure(Kind::InvalidToolChain);
    // Erasing the id makes a second result for the same call fail the lookup above. Results of one
    // assistant message may arrive in any order.
    pending_.erase(pending);
    groups_.back().indices.push_back(index);
    return {};
  }

  std::vector<MessageGroup> groups_;
  std::set<std::string, std::less<>> pending_;  // calls not yet answered
  std::set<std::string, std::less<>> seen_;     // every call id met so far
};

}  // namespace

MessageGroups normalize_tool_messages(std::span<const json> messages) {
  GroupBuilder builder;
  for (std::uint64_t index = 0; index < messages.size(); ++index) {
    if (auto added = builder.add(index, messages[index]); !added) {
      return std::unexpected(added.error());
    }
  }
  return std::move(builder).finish(messages);
}

bool is_user_turn(const MessageGroup& group, std::span<const json> messages) {
  // An instruction that joined a user's group later does not change the outcome, as only the front
  // position counts.
  return agents::has_role(messages[group.indices.front()], "user");
}

}  // namespace vellumo::context
