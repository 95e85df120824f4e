#pragma once
// The prior plan of a conversation: what the planner's last plan of a scope archived and how
// its recent tail looked, so that the next request of the same conversation can reuse those
// eviction decisions. Written after a coding-scope plan, read before the next plan.
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/hashing.h"
#include "context/sliding_plan.h"

namespace vellumo::context {

// The shape of a batch-recovery plan's recent tail, by original message positions.
struct TailLayout {
  // Assistant messages of the tail whose reasoning (1024 bytes or more) was kept unchanged.
  std::vector<std::uint64_t> kept_reasoning;
  // Tool results of the tail replaced by their 2048-byte excerpt.
  std::vector<std::uint64_t> moderate_excerpts;
  // For every historical record, the position just after the messages it stands for,
  // ascending; empty when there would be more than 128.
  std::vector<std::uint64_t> archived_run_ends;
  std::uint64_t last_user_index = 0;  // the last "user" message of the original request
  bool operator==(const TailLayout&) const = default;
};

struct PriorPlan {
  std::string scope;                            // compared byte for byte
  std::vector<std::uint64_t> archived_indices;  // original positions archived, in plan order
  std::optional<TailLayout> tail_layout;        // only for a batch recovery whose tail checks held
  std::uint64_t message_count = 0;              // messages of the original request
  Sha256Digest fingerprint{};                   // conversation_prefix_fingerprint over all of them
  std::uint32_t input_tokens_after = 0;
  bool batch_recovery = false;
  bool archived_assistant_text = false;  // batch recovery that archived assistant text
  std::uint8_t evidence_level = 0;       // 0 to 3, the highest of the plan's records
  bool operator==(const PriorPlan&) const = default;
};

// The scopes whose last plan is remembered; the oldest leaves first.
inline constexpr std::size_t kPriorPlanScopes = 16;

// At most kPriorPlanScopes entries, one per scope, oldest first.
using PriorPlanCache = std::deque<PriorPlan>;
// The process-wide cache with its own lock ("Prior plan cache lock failed"), never held while
// another lock is taken; held only to scan and copy, or to replace one entry.
using GuardedPriorPlans = Guarded<PriorPlanCache>;

// The SHA-256 of the compact JSON of {"chat_template_kwargs", "messages" (the first `n`
// messages), "model", "reasoning_effort", "tool_choice", "tools"} (null for an absent member).
// None when "messages" is not an array or has fewer than `n` entries. Pure.
std::optional<Sha256Digest> conversation_prefix_fingerprint(const nlohmann::json& request,
                                                            std::uint64_t n);

// The cached plan of `scope` when `request` still extends the recorded request: at least its
// message count and the same fingerprint over that many. None otherwise, and when the lock is
// poisoned. The fingerprint is taken after the lock is released.
std::optional<PriorPlan> lookup_prior_plan(GuardedPriorPlans& cache, std::string_view scope,
                                           const nlohmann::json& request);

// The level of a historical record message: 3 archived, 2 digest-only, 1 compact evidence, 0
// full; none for a message that is no record. The largest of `start` and the levels of
// `messages`.
std::uint8_t highest_evidence_level(std::span<const nlohmann::json> messages, std::uint8_t start);

// Whether `message` is the working notes message that turn compaction adds.
bool is_working_notes_message(const nlohmann::json& message);

// Remembers `plan` for `scope`: `original` is the request before disk recall touched it. A plan
// that archived nothing removes the scope's entry; a 17th scope pushes out the oldest. Never
// fails: a poisoned lock, no messages or no fingerprint leave the cache as it was; failed tail
// checks only leave the layout absent.
void record_prior_plan(GuardedPriorPlans& cache, std::string_view scope,
                       const nlohmann::json& original, const SlidingPlan& plan);

}  // namespace vellumo::context
