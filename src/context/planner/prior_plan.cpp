/*
 * Remembers which messages one compaction of a conversation archived, and finds that again while
 * later requests still start with the recorded one. Recording hashes the request, collects the
 * archived positions and, for a batch recovery, walks the original and the rewritten messages side
 * by side to describe the tail. Lookup hashes the same fields over the recorded number of
 * messages, so a change to the fingerprint makes held entries miss. Checks that fail give an empty
 * value instead of an error.
 */
#include "context/planner/prior_plan.h"

#include <algorithm>
#include <charconv>

#include "agents/message_text.h"
#include "base/json_write.h"
#include "context/compaction/batch_recovery.h"
#include "context/excerpts/tool_output_excerpts.h"

namespace vellumo::context {

using nlohmann::json;

namespace {

constexpr std::size_t kTailMessages = 32;
constexpr std::size_t kTailAssistantTurns = 8;
constexpr std::size_t kRunEndLimit = 128;
constexpr std::size_t kKeptReasoningBytes = 1024;

// Makes an absent member and an explicit null compare equal.
json member_or_null(const json& value, const char* name) {
  const auto found = value.find(name);
  return found == value.end() ? json() : *found;
}

// Reads the level from the fixed wording of a record text, trying the strongest marker first. A
// record with none of the markers is level 0, which differs from no value, the answer for a
// message that is no record.
std::optional<std::uint8_t> evidence_level(const json& message) {
  const auto text = agents::string_member(message, "content");
  if (!text || text->size() <= 19 || !text->starts_with("[Vellumo historical ")) {
    return std::nullopt;
  }
  if (text->ends_with(" original messages; archived]")) {
    return 3;
  }
  if (text->find("; digest-only evidence]") != std::string_view::npos) {
    return 2;
  }
  return text->find("; compact evidence]") != std::string_view::npos ? 1 : 0;
}

// The decimal count between two delimiters: an unsigned number above 0, "+" allowed.
std::optional<std::uint64_t> positive_count(std::string_view digits) {
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow and a minus sign set `error`, and "12x" stops before the end; each gives no count.
  // Refusing zero as well lets walk_tail move forward on every record.
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

// Looks for `second` only when `first` is nowhere in the text. The caller needs both the delimiter
// returned and its position in `found` to cut right behind it.
std::optional<std::string_view> after_first(std::string_view text, std::string_view first,
                                            std::string_view second, std::size_t& found) {
  found = text.find(first);
  if (found != std::string_view::npos) {
    return first;
  }
  found = text.find(second);
  if (found != std::string_view::npos) {
    return second;
  }
  return std::nullopt;
}

// How many original messages the record text of a group stands for.
std::optional<std::uint64_t> group_record_count(std::string_view text) {
  // For "[Vellumo historical completed tool batch group: 2 batches, 6 original messages, sha256="
  // the first cut ends behind " batches, ", the second delimiter is then found at 1, and the "6"
  // before it is the count.
  for (std::string_view prefix : {"[Vellumo historical completed tool batch group: ",
                                  "[Vellumo historical conversation record group: "}) {
    if (!text.starts_with(prefix)) {
      continue;
    }
    text.remove_prefix(prefix.size());
    std::size_t at = 0;
    const auto first = after_first(text, " batches, ", " records, ", at);
    if (!first) {
      return std::nullopt;
    }
    text.remove_prefix(at + first->size());
    const auto second =
        after_first(text, " original messages, sha256=", " original messages; archived]", at);
    if (!second) {
      return std::nullopt;
    }
    return positive_count(text.substr(0, at));
  }
  return std::nullopt;
}

// The original messages a historical record at original position `i` stands for.
std::optional<std::uint64_t> record_count(const json& record, const json& original) {
  if (!agents::has_role(record, "assistant")) {
    return std::nullopt;
  }
  const auto text = agents::string_member(record, "content");
  if (!text) {
    return std::nullopt;
  }
  if (text->starts_with(
          "[Vellumo historical completed tool batch; archived raw messages sha256=")) {
    const auto calls = original.find("tool_calls");
    if (!original.is_object() || calls == original.end() || !calls->is_array()) {
      return std::nullopt;
    }
    // One batch record replaces the assistant message and one tool result for each of its calls,
    // so three calls give 4.
    return calls->size() + 1;
  }
  return group_record_count(*text);
}

// Content may differ, since a kept message can have been shortened; a different role, call list or
// call id means that the two walks have lost step.
bool same_shape(const json& original, const json& kept) {
  return member_or_null(original, "role") == member_or_null(kept, "role") &&
         member_or_null(original, "tool_calls") == member_or_null(kept, "tool_calls") &&
         member_or_null(original, "tool_call_id") == member_or_null(kept, "tool_call_id");
}

bool kept_long_reasoning(const json& original, const json& kept) {
  const auto reasoning = agents::string_member(original, "reasoning_content");
  return agents::has_role(original, "assistant") && reasoning &&
         reasoning->size() >= kKeptReasoningBytes &&
         agents::string_member(kept, "reasoning_content") == reasoning;
}

// max(N - 32, the position of the eighth assistant message from the end).
std::uint64_t tail_start(const json& messages) {
  // With 100 messages the first bound is 68. An eighth assistant message from the end at 84 moves
  // the start to 84, one at 50 leaves it at 68. With fewer than eight, the first bound stands.
  const std::size_t n = messages.size();
  std::uint64_t start = n < kTailMessages ? 0 : n - kTailMessages;
  std::size_t assistants = 0;
  for (std::size_t i = n; i > 0; --i) {
    if (agents::has_role(messages[i - 1], "assistant") && ++assistants == kTailAssistantTurns) {
      return std::max<std::uint64_t>(start, i - 1);
    }
  }
  return start;
}

// The walk over the original messages, the rewritten ones and the archived positions.
std::optional<TailLayout> walk_tail(const json& original, const json& rewritten,
                                    const std::vector<std::uint64_t>& archived) {
  // `i` runs over the originals, `j` over the rewritten messages, `k` over the archived positions.
  // A record at `j` uses up a whole run of `i` and `k`, a kept message just one original. Archived
  // positions that are not in ascending order make the walk fail.
  TailLayout layout;
  const std::uint64_t tail = tail_start(original);
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t k = 0;
  while (i < original.size()) {
    while (j < rewritten.size() && is_working_notes_message(rewritten[j])) {
      ++j;
    }
    if (j == rewritten.size()) {
      return std::nullopt;
    }
    if (k < archived.size() && archived[k] == i) {
      const auto count = record_count(rewritten[j], original[i]);
      // The count comes from message text, so it is bounded before it serves as an index;
      // subtracting on the right avoids an overflow with a huge count.
      if (!count || *count > original.size() - i || *count > archived.size() - k) {
        return std::nullopt;
      }
      for (std::uint64_t step = 0; step < *count; ++step) {
        if (archived[k + step] != i + step) {
          return std::nullopt;
        }
      }
      i += *count;
      k += *count;
      // Stores the position just behind the run: archived positions 1 to 4 under one record store
      // 5.
      layout.archived_run_ends.push_back(i);
    } else {
      if (!same_shape(original[i], rewritten[j])) {
        return std::nullopt;
      }
      if (i >= tail && kept_long_reasoning(original[i], rewritten[j])) {
        layout.kept_reasoning.push_back(i);
      }
      if (i >= tail && is_moderate_excerpt(original[i], rewritten[j])) {
        layout.moderate_excerpts.push_back(i);
      }
      ++i;
    }
    ++j;
  }
  const bool only_notes_left = std::all_of(rewritten.begin() + static_cast<std::ptrdiff_t>(j),
                                           rewritten.end(), is_working_notes_message);
  // All three lists must be used up. A leftover archived position, such as a duplicate or one
  // beyond the last message, voids the layout.
  if (!only_notes_left || k != archived.size()) {
    return std::nullopt;
  }
  if (layout.archived_run_ends.size() > kRunEndLimit) {
    layout.archived_run_ends.clear();
  }
  return layout;
}

std::optional<TailLayout> tail_layout(const json& original, const json& request,
                                      const std::vector<std::uint64_t>& archived) {
  const auto rewritten = request.find("messages");
  if (!request.is_object() || rewritten == request.end() || !rewritten->is_array()) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> last_user;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (agents::has_role(original[i], "user")) {
      last_user = i;
    }
  }
  if (!last_user) {
    return std::nullopt;
  }
  auto layout = walk_tail(original, *rewritten, archived);
  if (layout) {
    layout->last_user_index = *last_user;
  }
  return layout;
}

const json* messages_of(const json& request) {
  if (!request.is_object()) {
    return nullptr;
  }
  const auto messages = request.find("messages");
  return messages != request.end() && messages->is_array() ? &*messages : nullptr;
}

}  // namespace

std::optional<Sha256Digest> conversation_prefix_fingerprint(const json& request, std::uint64_t n) {
  const json* messages = messages_of(request);
  if (!messages || messages->size() < n) {
    return std::nullopt;
  }
  // nlohmann::json sorts object keys by default, so the order of insertion does not affect the
  // hash.
  json prefix = {
      {"messages", json(messages->begin(), messages->begin() + static_cast<std::ptrdiff_t>(n))}};
  for (const char* name :
       {"tools", "tool_choice", "chat_template_kwargs", "reasoning_effort", "model"}) {
    prefix[name] = member_or_null(request, name);
  }
  return sha256(to_compact(prefix));
}

std::optional<PriorPlan> lookup_prior_plan(GuardedPriorPlans& cache, std::string_view scope,
                                           const json& request) {
  // The outer optional tells whether the lock could be used, the inner one whether the scope has
  // an entry.
  auto copied = cache.with([&](PriorPlanCache& entries) -> std::optional<PriorPlan> {
    const auto found = std::ranges::find(entries, scope, &PriorPlan::scope);
    return found == entries.end() ? std::nullopt : std::optional<PriorPlan>(*found);
  });
  if (!copied || !*copied) {
    return std::nullopt;
  }
  // A plan recorded at 40 messages is tested against the first 40 of a request with 42. A shorter
  // request has no fingerprint, and an empty optional never equals the stored digest.
  const auto fingerprint = conversation_prefix_fingerprint(request, (*copied)->message_count);
  return fingerprint == (*copied)->fingerprint ? std::move(*copied) : std::nullopt;
}

std::uint8_t highest_evidence_level(std::span<const json> messages, std::uint8_t start) {
  for (const json& message : messages) {
    // A message that is no record falls back to `start` and changes nothing.
    start = std::max(start, evidence_level(message).value_or(start));
  }
  return start;
}

bool is_working_notes_message(const json& message) {
  if (!agents::has_role(message, "assistant")) {
    return false;
  }
  const auto calls = message.find("tool_calls");
  if (calls != message.end() && !calls->is_null()) {
    return false;
  }
  const auto text = agents::string_member(message, "content");
  return text && text->size() > 66 &&
         text->starts_with("Recent working notes from my earlier steps in the same conversation");
}

// Builds the entry before taking the lock, so that hashing and the tail walk do not block other
// users of the cache.
void record_prior_plan(GuardedPriorPlans& cache, std::string_view scope, const json& original,
                       const SlidingPlan& plan) {
  const json* messages = messages_of(original);
  if (!messages) {
    return;
  }
  const auto fingerprint = conversation_prefix_fingerprint(original, messages->size());
  if (!fingerprint) {
    return;
  }
  PriorPlan entry{.scope = std::string(scope),
                  .message_count = messages->size(),
                  .fingerprint = *fingerprint,
                  .input_tokens_after = plan.input_tokens_after};
  for (const IndexedMessage& archived : plan.archived) {
    entry.archived_indices.push_back(archived.index);
  }
  entry.batch_recovery = plan_is_batch_recovery(plan);
  entry.archived_assistant_text = entry.batch_recovery && archived_assistant_content(plan.archived);
  if (const json* rewritten = messages_of(plan.request)) {
    entry.evidence_level = highest_evidence_level(rewritten->get_ref<const json::array_t&>(), 0);
  }
  if (entry.batch_recovery) {
    entry.tail_layout = tail_layout(*messages, plan.request, entry.archived_indices);
  }
  (void)cache.with([&](PriorPlanCache& entries) {
    // Erasing before the append keeps one entry per scope and moves a refreshed scope to the back,
    // so the front entry dropped at the limit is the one recorded longest ago.
    std::erase_if(entries, [&](const PriorPlan& held) { return held.scope == scope; });
    if (entry.archived_indices.empty()) {
      return;
    }
    entries.push_back(std::move(entry));
    if (entries.size() > kPriorPlanScopes) {
      entries.pop_front();
    }
  });
}

}  // namespace vellumo::context
