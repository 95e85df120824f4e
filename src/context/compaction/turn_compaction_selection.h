#pragma once
// What turn compaction may replace: the positions that bound the selection, computed once per
// call from the client messages, and the ranges one level selects under them. Pure.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "context/archive/archived_range.h"
#include "context/counting/context_budget_error.h"
#include "context/recall/recall_references.h"

namespace vellumo::context {

// Assistant messages from the eighth-last on are never archived.
inline constexpr std::uint64_t kProtectedTurns = 8;

// The index of the eighth-last message whose role is "assistant"; 0 with fewer than eight.
std::uint64_t protected_from(std::span<const nlohmann::json> messages);

struct TurnBounds {
  std::uint64_t protected_from = 0;
  std::uint64_t user_turn_limit = 0;  // the eighth-last user message (0 with fewer)
  std::uint64_t real_user_limit = 0;  // the eighth-last user message that is no time reminder
  std::uint64_t first_user = 0;       // never archived
  std::uint64_t last_user = 0;
  std::uint64_t anchor = 0;  // the last user message that is no time reminder
  // Per message, the time zone of a time reminder; only filled for aggressive compaction.
  std::vector<std::optional<std::string>> reminder_keys;
  std::uint64_t reminders = 0;  // messages with a reminder key
  RecallReferenceSet last_user_references;
  RecallReferenceSet anchor_references;
};

// The bounds of `messages`; time reminders are told apart only when `aggressive`.
// UnsupportedMessage without a user message, or when the last user or the anchor text is too
// large for its reference set.
std::expected<TurnBounds, ContextBudgetError> turn_bounds(std::span<const nlohmann::json> messages,
                                                          bool aggressive);

// The ranges, ascending and disjoint, that `level` (0 to 7) selects before `protected_from`:
// complete chains (lone assistant answers only with `plain_assistant`), answered user turns
// and continued tool runs at level 4, repeated time reminders and bare continue prompts from
// level 5, chains that name the relevant references only from level 6 (level 6 keeps up to
// four of them, 8192 bytes in all).
std::vector<ArchivedRange> select_turn_ranges(std::span<const nlohmann::json> messages,
                                              const TurnBounds& bounds, std::uint8_t level,
                                              bool plain_assistant);

}  // namespace vellumo::context
