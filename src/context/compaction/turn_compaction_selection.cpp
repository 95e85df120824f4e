/*
 * Decides which client messages a compaction pass may replace. turn_bounds runs once per request
 * and fixes the protected tail, the user limits and the references to keep; select_turn_ranges
 * then applies one level to those bounds through a Selector. The Selector walks from the first
 * message to the protected tail, and its ranges come out ascending and without overlap, as the
 * grouping of records needs. Nothing is changed here, since the result is only index ranges.
 */
#include "context/compaction/turn_compaction_selection.h"

#include <algorithm>
#include <set>

#include "agents/message_text.h"
#include "agents/time_reminder.h"
#include "base/json_write.h"
#include "base/utf8.h"
#include "context/compaction/turn_compaction_checks.h"
#include "context/selection/continue_phrase.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Messages = std::span<const json>;

constexpr std::size_t kKeptChains = 4;
constexpr std::size_t kKeptChainBytes = 8192;

// The index of the `n`-th last position of `positions` (ascending); 0 with fewer.
std::uint64_t nth_last(const std::vector<std::uint64_t>& positions, std::uint64_t n) {
  // For positions 1, 3, 5 the second-last is 3, while the eighth-last gives 0. As a limit, 0 means
  // that nothing lies before it, so short conversations are left alone.
  return positions.size() < n ? 0 : positions[positions.size() - n];
}

// The text references are collected from: a string content, or the texts of an array content.
std::string reference_text(const json& message) {
  const auto content = message.is_object() ? message.find("content") : message.end();
  // Content of another kind, such as null, yields no text and so no references.
  if (content == message.end() || !(content->is_string() || content->is_array())) return "";
  return agents::content_to_text(*content);
}

std::expected<RecallReferenceSet, ContextBudgetError> references_of(const json& message) {
  auto set = collect_recall_references(reference_text(message));
  if (!set)
    return std::unexpected(ContextBudgetError::of(ContextBudgetError::Kind::UnsupportedMessage));
  return std::move(*set);
}

std::size_t tool_call_count(const json& message) {
  const auto calls = message.is_object() ? message.find("tool_calls") : message.end();
  return calls != message.end() && calls->is_array() ? calls->size() : 0;
}

// The end of the chain led by the assistant message at `at`: the first later non-tool message.
std::uint64_t chain_end(Messages messages, std::uint64_t at) {
  // A message without tool results gives `at` + 1, so a lone answer is a chain of length one.
  std::uint64_t end = at + 1;
  while (end < messages.size() && agents::has_role(messages[end], "tool")) ++end;
  return end;
}

Messages slice(Messages messages, std::uint64_t start, std::uint64_t end) {
  return messages.subspan(start, end - start);
}

// Applies one level to one conversation. It borrows the messages and the bounds, so both must
// outlive it.
class Selector {
 public:
  Selector(Messages messages, const TurnBounds& bounds, std::uint8_t level, bool plain_assistant)
      : messages_(messages),
        bounds_(bounds),
        level_(level),
        plain_assistant_(plain_assistant),
        references_(level <= 4 ? bounds.last_user_references : bounds.anchor_references) {
    // Only level 6 fills the set. At level 7 it stays empty, so no chain is kept for its
    // references.
    if (level == 6) kept_ = kept_chains();
  }

  std::vector<ArchivedRange> run() {
    std::vector<ArchivedRange> ranges;
    std::uint64_t at = 0;
    // Each branch moves `at` forward and no range reaches past protected_from. A chain step may
    // jump beyond it, which just ends the loop.
    while (at < bounds_.protected_from) {
      if (level_ >= 5 && at != bounds_.first_user && is_single_user_pick(at)) {
        ranges.push_back({at, at + 1, false});
        ++at;
      } else if (auto turn = level_ == 4 ? user_turn_end(at) : std::nullopt) {
        ranges.push_back({at, *turn, false});
        at = *turn;
      } else {
        at = chain_step(at, ranges);
      }
    }
    return ranges;
  }

 private:
  const std::optional<std::string>& key(std::uint64_t at) const {
    // The result is a reference, so the empty value needs static storage. It is used for all
    // positions when the reminder keys were not collected.
    static const std::optional<std::string> kNone;
    return at < bounds_.reminder_keys.size() ? bounds_.reminder_keys[at] : kNone;
  }

  bool is_single_user_pick(std::uint64_t at) const {
    if (key(at)) {
      // The search runs through the protected tail too, so the last reminder of each key stays.
      // With one key at 3, 9 and 20, the first two may go.
      for (std::uint64_t later = at + 1; later < messages_.size(); ++later) {
        if (key(later) == key(at)) return true;
      }
      return false;
    }
    if (at >= bounds_.real_user_limit || !agents::has_role(messages_[at], "user")) return false;
    const auto text = agents::message_text(messages_[at]);
    return text && is_continue_phrase(*text);
  }

  bool is_answer(const json& message) const {
    const auto content = agents::string_member(message, "content");
    return agents::has_role(message, "assistant") && tool_call_count(message) == 0 && content &&
           !trim_unicode_whitespace(*content).empty();
  }

  // The end of the eligible user turn that starts at `at`, if any.
  std::optional<std::uint64_t> user_turn_end(std::uint64_t at) const {
    // The test for index 0 must come before the look at the previous message. A user message right
    // behind another one does not open a turn.
    if (!agents::has_role(messages_[at], "user") || at == 0 || at >= bounds_.user_turn_limit ||
        at == bounds_.first_user || agents::has_role(messages_[at - 1], "user")) {
      return std::nullopt;
    }
    std::uint64_t next = at + 1;
    while (next < messages_.size() && !agents::has_role(messages_[next], "user")) ++next;
    // Reaching the end means no later user message closes the turn, so it is still open and stays.
    if (next == messages_.size() ||
        next > std::min(bounds_.protected_from, bounds_.user_turn_limit)) {
      return std::nullopt;
    }
    const json& last = messages_[next - 1];
    const auto opening = agents::string_member(messages_[at], "content");
    // A turn may also end in tool results if a continue phrase opened it: the prompt, a call and
    // its result make the minimum of three messages.
    const bool continued =
        agents::has_role(last, "tool") && next - at >= 3 && opening && is_continue_phrase(*opening);
    const Messages turn = slice(messages_, at, next);
    if (!(is_answer(last) || continued) || !is_plain_text_range(turn) ||
        mentions_recall_reference(turn, references_)) {
      return std::nullopt;
    }
    return next;
  }

  // Selects the complete chain at `at` when this level takes it; answers where to go on.
  std::uint64_t chain_step(std::uint64_t at, std::vector<ArchivedRange>& ranges) const {
    if (!agents::has_role(messages_[at], "assistant")) return at + 1;
    const std::uint64_t end = chain_end(messages_, at);
    const std::size_t calls = tool_call_count(messages_[at]);
    const Messages chain = slice(messages_, at, end);
    // The number of tool messages must equal the number of calls: two calls with one result are
    // left in place. The whole chain is skipped even when not taken, so its tool messages are not
    // visited alone.
    if (end > bounds_.protected_from || end - at - 1 != calls || (calls == 0 && !plain_assistant_))
      return end;
    if (level_ >= 4 && std::ranges::any_of(chain, has_non_text_part)) return end;
    // From level 6 on only membership in the kept set saves a chain; below that, mentioning a
    // reference is enough.
    const bool keep =
        level_ >= 6 ? kept_.contains(at) : mentions_recall_reference(chain, references_);
    if (!keep) ranges.push_back({at, end, calls > 0});
    return end;
  }

  // Up to four of the newest chains that name the anchor's references, 8192 bytes in all.
  std::set<std::uint64_t> kept_chains() const {
    std::set<std::uint64_t> kept;
    std::size_t bytes = 0;
    // Walks from the newest chain to the oldest; the test happens before the decrement, so the
    // unsigned index stops at 0.
    for (std::uint64_t at = bounds_.protected_from; at-- > 0 && kept.size() < kKeptChains;) {
      if (!agents::has_role(messages_[at], "assistant")) continue;
      const std::uint64_t end = chain_end(messages_, at);
      const Messages chain = slice(messages_, at, end);
      if (end > bounds_.protected_from ||
          !mentions_recall_reference(chain, bounds_.anchor_references)) {
        continue;
      }
      const std::size_t size = to_compact(json(json::array_t(chain.begin(), chain.end()))).size();
      // A chain that does not fit is passed over, and older, smaller ones are still tried: sizes
      // 5000, 4000 and 3000 keep the first and third, 8000 bytes in all.
      if (bytes + size > kKeptChainBytes) continue;
      kept.insert(at);
      bytes += size;
    }
    return kept;
  }

  Messages messages_;
  const TurnBounds& bounds_;
  std::uint8_t level_;
  bool plain_assistant_;
  const RecallReferenceSet& references_;
  // Start indices of the chains to keep, matched against the `at` of chain_step.
  std::set<std::uint64_t> kept_;
};

}  // namespace

std::uint64_t protected_from(Messages messages) {
  std::vector<std::uint64_t> assistants;
  for (std::uint64_t at = 0; at < messages.size(); ++at) {
    if (agents::has_role(messages[at], "assistant")) assistants.push_back(at);
  }
  return nth_last(assistants, kProtectedTurns);
}

std::expected<TurnBounds, ContextBudgetError> turn_bounds(Messages messages, bool aggressive) {
  TurnBounds bounds;
  bounds.protected_from = protected_from(messages);
  // The keys stay empty without `aggressive`, so later code checks the size before indexing, and
  // every user message then counts as real.
  bounds.reminder_keys.resize(aggressive ? messages.size() : 0);
  std::vector<std::uint64_t> users;
  std::vector<std::uint64_t> real_users;
  for (std::uint64_t at = 0; at < messages.size(); ++at) {
    if (aggressive) bounds.reminder_keys[at] = agents::parse_time_reminder(messages[at]);
    if (bounds.reminder_keys.size() > at && bounds.reminder_keys[at]) ++bounds.reminders;
    if (!agents::has_role(messages[at], "user")) continue;
    users.push_back(at);
    if (bounds.reminder_keys.size() <= at || !bounds.reminder_keys[at]) real_users.push_back(at);
  }
  if (users.empty()) {
    return std::unexpected(ContextBudgetError::of(ContextBudgetError::Kind::UnsupportedMessage));
  }
  bounds.user_turn_limit = nth_last(users, kProtectedTurns);
  bounds.real_user_limit = nth_last(real_users, kProtectedTurns);
  bounds.first_user = users.front();
  bounds.last_user = users.back();
  // When all user messages are time reminders, the last of them serves as the anchor.
  bounds.anchor = real_users.empty() ? users.back() : real_users.back();
  auto last = references_of(messages[bounds.last_user]);
  if (!last) return std::unexpected(last.error());
  auto anchor = references_of(messages[bounds.anchor]);
  if (!anchor) return std::unexpected(anchor.error());
  bounds.last_user_references = std::move(*last);
  bounds.anchor_references = std::move(*anchor);
  return bounds;
}

std::vector<ArchivedRange> select_turn_ranges(Messages messages, const TurnBounds& bounds,
                                              std::uint8_t level, bool plain_assistant) {
  return Selector(messages, bounds, level, plain_assistant).run();
}

}  // namespace vellumo::context
