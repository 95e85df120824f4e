#pragma once
// The prior plan of a conversation: what the planner's last plan of a scope archived and how
// its recent tail looked, so that the next request of the same conversation can reuse those
// eviction decisions. Written after a coding-scope plan, read before the next plan.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/hashing.h"
#include "context/planner/sliding_plan.h"
#include "core/records/prior_plan.h"

namespace vellumo::context {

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
