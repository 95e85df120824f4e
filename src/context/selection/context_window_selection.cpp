/*
 * Shrinks a request by whole message groups until its exact token count, together with the reserve
 * and the margin, fits the budget. The select_context_window entry points fill in Rules and share
 * `select`, which settles the kept groups first, takes out the forced ones, and then removes one
 * group at a time through Window, recounting after each. select_context_window_with_recall makes a
 * plain pass and, if that evicted a turn the latest one refers to, starts again with those turns
 * protected.
 */
#include "context/selection/context_window_selection.h"

#include <algorithm>
#include <set>
#include <vector>

#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/recall/recall_references.h"
#include "context/selection/message_groups.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;

// This also bounds the cost, as each such removal needs one more exact count. Forced removals are
// not included.
constexpr std::size_t kMaxRemovals = 64;

std::unexpected<ContextBudgetError> failure(Kind kind) {
  return std::unexpected(ContextBudgetError::of(kind));
}

// The spans borrow the caller's arrays, so a Rules must not outlive the call it was built for.
struct Rules {
  std::uint32_t budget;
  std::uint32_t reserve;
  std::uint32_t margin;
  std::uint64_t keep_user_turns;
  std::span<const std::uint64_t> protected_indices;
  std::span<const std::uint64_t> forced_indices;
};

bool holds_any(const MessageGroup& group, const std::set<std::uint64_t>& positions) {
  return std::ranges::any_of(group.indices,
                             [&](std::uint64_t at) { return positions.contains(at); });
}

// Which groups stay whatever the count: pinned ones, the first and the newest user turns, the
// last group and those holding a protected position.
std::vector<bool> kept_groups(const std::vector<MessageGroup>& groups,
                              std::span<const json> messages, const Rules& rules) {
  std::vector<bool> kept(groups.size(), false);
  std::vector<std::size_t> user_turns;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (is_user_turn(groups[g], messages)) user_turns.push_back(g);
  }
  // Needs at least one user turn, or front() would read an empty vector; `select` refuses such
  // requests beforehand.
  kept[user_turns.front()] = true;
  // The value is clamped to between 1 and the number of user turns. With 5 of them, a setting of 0
  // keeps the newest one and a setting of 9 keeps all 5; without the upper clamp the subtraction
  // below would wrap.
  const std::size_t newest =
      std::min<std::uint64_t>(std::max<std::uint64_t>(rules.keep_user_turns, 1), user_turns.size());
  for (std::size_t i = user_turns.size() - newest; i < user_turns.size(); ++i)
    kept[user_turns[i]] = true;
  // The last group need not be a user turn, so the loop above may not have covered it.
  kept.back() = true;
  const std::set<std::uint64_t> protected_set(rules.protected_indices.begin(),
                                              rules.protected_indices.end());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // One protected position keeps its whole group, whereas a forced removal must name each
    // position of the group.
    if (groups[g].pinned || holds_any(groups[g], protected_set)) kept[g] = true;
  }
  return kept;
}

// The messages still in the window, as a copy of the request, and the ones removed.
class Window {
 public:
  Window(const json& request, std::span<const json> messages)
      : request_(request), messages_(messages), removed_(messages.size(), false) {}

  void remove(const MessageGroup& group) {
    for (std::uint64_t at : group.indices) removed_[at] = true;
  }

  // Looking at the first position is enough because `remove` flags a group as a whole. It relies
  // on groups having at least one index.
  bool removed(const MessageGroup& group) const { return removed_[group.indices.front()]; }

  // Starts from the untouched request each time, so the other fields survive and the remaining
  // messages keep their order.
  json candidate() const {
    json candidate = request_;
    json remaining = json::array();
    for (std::size_t at = 0; at < messages_.size(); ++at) {
      if (!removed_[at]) remaining.push_back(messages_[at]);
    }
    candidate["messages"] = std::move(remaining);
    return candidate;
  }

  std::vector<IndexedMessage> archived() const {
    std::vector<IndexedMessage> archived;
    for (std::size_t at = 0; at < messages_.size(); ++at) {
      // The index is the position in the full request, not in the shortened one, which lets it be
      // compared with the recall references.
      if (removed_[at]) archived.push_back({.index = at, .message = messages_[at]});
    }
    return archived;
  }

 private:
  // Both members borrow from the request given to `select`, which must stay alive and unchanged as
  // long as the Window is used.
  const json& request_;
  std::span<const json> messages_;
  std::vector<bool> removed_;  // one flag per message position
};

// Removes the groups of the forced positions; whether that was allowed.
std::expected<void, ContextBudgetError> remove_forced(const std::vector<MessageGroup>& groups,
                                                      const std::vector<bool>& kept,
                                                      std::size_t message_count,
                                                      std::span<const std::uint64_t> forced,
                                                      Window& window) {
  const std::set<std::uint64_t> positions(forced.begin(), forced.end());
  // A duplicate makes the set smaller than the input: {3, 3} leaves one member and is refused. The
  // set is sorted, so comparing its last member with the message count covers the range check for
  // all.
  if (positions.size() != forced.size() ||
      (!positions.empty() && *positions.rbegin() >= message_count)) {
    return failure(Kind::UnsupportedMessage);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!holds_any(groups[g], positions)) continue;
    const bool wholly_forced = std::ranges::all_of(
        groups[g].indices, [&](std::uint64_t at) { return positions.contains(at); });
    // For a group of positions 4 and 5, forcing only 4 fails, while forcing both removes it unless
    // it is kept. Groups flagged before a failure don't matter, since the caller then drops the
    // window.
    if (kept[g] || !wholly_forced) return failure(Kind::ProtectedContextTooLarge);
    window.remove(groups[g]);
  }
  return {};
}

WindowSelection select(const json& request, const Rules& rules, ExactCountContext& context) {
  // The comparison with the reserve must come before the subtraction, which would otherwise wrap.
  // With a budget of 1000 and a reserve of 200, a margin of 799 passes and 800 is refused.
  if (rules.reserve == 0 || rules.budget < rules.reserve ||
      rules.margin >= rules.budget - rules.reserve) {
    return failure(Kind::InvalidBudget);
  }
  const auto found = request.is_object() ? request.find("messages") : request.end();
  if (found == request.end() || !found->is_array() || found->empty()) {
    return failure(Kind::UnsupportedMessage);
  }
  const std::span<const json> messages = found->get_ref<const json::array_t&>();
  if (std::ranges::any_of(rules.protected_indices,
                          [&](std::uint64_t at) { return at >= messages.size(); })) {
    return failure(Kind::UnsupportedMessage);
  }
  const MessageGroups groups = normalize_tool_messages(messages);
  if (!groups) return std::unexpected(groups.error());
  if (std::ranges::none_of(*groups,
                           [&](const MessageGroup& g) { return is_user_turn(g, messages); })) {
    return failure(Kind::UnsupportedMessage);
  }
  const std::vector<bool> kept = kept_groups(*groups, messages, rules);
  const ExactCount before = plan_exact_tokens(context, request);
  if (!before) return std::unexpected(before.error());
  Window window(request, messages);
  std::uint32_t tokens = *before;
  json candidate = request;
  // Forced groups go even when the request would fit as it is, and they are counted once together.
  if (!rules.forced_indices.empty()) {
    if (auto forced = remove_forced(*groups, kept, messages.size(), rules.forced_indices, window);
        !forced) {
      return std::unexpected(forced.error());
    }
    candidate = window.candidate();
    const ExactCount counted = plan_exact_tokens(context, candidate);
    if (!counted) return std::unexpected(counted.error());
    tokens = *counted;
  }
  std::size_t removals = 0;
  // On each round `tokens` is the count of `candidate`, and the groups before `next` are either
  // kept or removed. `next` never moves back, so groups leave in list order.
  for (std::size_t next = 0;; ++next) {
    while (next < groups->size() && (kept[next] || window.removed((*groups)[next]))) ++next;
    // Fitting is tested first, so a window that fits just after the 64th removal, or after the
    // last removable group, still succeeds. If it doesn't fit, running out of groups is reported
    // ahead of the search limit.
    if (fits_budget(tokens, rules.reserve, rules.margin, rules.budget)) break;
    if (next >= groups->size()) return failure(Kind::ProtectedContextTooLarge);
    if (removals == kMaxRemovals) return failure(Kind::SearchLimit);
    window.remove((*groups)[next]);
    candidate = window.candidate();
    const ExactCount counted = plan_exact_tokens(context, candidate);
    if (!counted) return std::unexpected(counted.error());
    tokens = *counted;
    ++removals;
  }
  // The count before is that of the request as received, taken ahead of forced removals too.
  // recalled_turns stays 0 here and is set by the recall variant.
  return SlidingPlan{.archived = window.archived(),
                     .request = std::move(candidate),
                     .input_tokens_before = *before,
                     .input_tokens_after = tokens,
                     .output_tokens = rules.reserve,
                     .recalled_turns = 0,
                     .offloaded = {}};
}

}  // namespace

WindowSelection select_context_window(const json& request, std::uint32_t budget,
                                      std::uint32_t reserve, std::uint32_t margin,
                                      std::uint64_t keep_user_turns,
                                      std::span<const std::uint64_t> protected_indices,
                                      std::span<const std::uint64_t> forced_indices,
                                      ExactCountContext& context) {
  return select(request,
                {budget, reserve, margin, keep_user_turns, protected_indices, forced_indices},
                context);
}

WindowSelection select_context_window_compact(const json& request, std::uint32_t budget,
                                              std::uint32_t reserve, std::uint32_t margin,
                                              std::uint64_t keep_user_turns,
                                              std::span<const std::uint64_t> protected_indices,
                                              ExactCountContext& context) {
  return select(request, {budget, reserve, margin, keep_user_turns, protected_indices, {}},
                context);
}

WindowSelection select_context_window_for_recall(const json& request, std::uint32_t budget,
                                                 std::uint32_t reserve, std::uint32_t margin,
                                                 std::span<const std::uint64_t> protected_indices,
                                                 ExactCountContext& context) {
  // Keeping the 2 newest user turns, besides the first, mirrors the turns that
  // extract_recall_references leaves out of its search.
  return select(request, {budget, reserve, margin, 2, protected_indices, {}}, context);
}

std::expected<SlidingPlan, SlidingPlanError> select_context_window_with_recall(
    const json& request, std::uint32_t budget, std::uint32_t reserve, std::uint32_t margin,
    bool recall_mode, bool bounded, ExactCountContext& context) {
  WindowSelection plain =
      select_context_window_for_recall(request, budget, reserve, margin, {}, context);
  if (!plain) return std::unexpected(SlidingPlanError::sliding(plain.error()));
  // References are extracted only once something was evicted, so a request that already fits can't
  // fail with a recall error.
  if (!recall_mode || plain->archived.empty()) return std::move(*plain);
  const auto references = extract_recall_references(request, bounded);
  if (!references) return std::unexpected(SlidingPlanError::recall(references.error()));
  if (references->empty()) return std::move(*plain);
  // The binary search depends on the ascending order of the extracted starts. These are user
  // message positions, so a turn counts as evicted when its user message is gone.
  const bool evicted_referenced = std::ranges::any_of(
      plain->archived,
      [&](const IndexedMessage& m) { return std::ranges::binary_search(*references, m.index); });
  if (!evicted_referenced) {
    // No second pass is needed, yet the referenced turns still in the window are reported.
    plain->recalled_turns = references->size();
    return std::move(*plain);
  }
  // Begins again from the full request, so other groups may go in place of the protected ones. If
  // it can't fit with them, its error is returned and the plain plan is not used instead.
  WindowSelection recalled =
      select_context_window_for_recall(request, budget, reserve, margin, *references, context);
  if (!recalled) return std::unexpected(SlidingPlanError::sliding(recalled.error()));
  recalled->recalled_turns = references->size();
  return std::move(*recalled);
}

}  // namespace vellumo::context
