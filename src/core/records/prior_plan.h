#pragma once
// The sliding planner's memory of the last plan of each conversation scope, as RuntimeState
// holds it; the lookup and the recording are in context/prior_plan.h.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/hashing.h"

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

}  // namespace vellumo::context
