#pragma once
// PriorPlan: what the planner remembers of the last plan of a conversation scope, as the
// compaction strategies read it. The strategies only read it; recording it is the planner's.
#include <cstdint>
#include <optional>
#include <vector>

namespace vellumo::context {

// Where the recorded plan's recent tail and historical records lay.
struct PriorTailLayout {
  // Assistant messages of the recent tail whose long reasoning the plan kept unchanged.
  std::vector<std::uint64_t> kept_reasoning;
  // Tool results of the recent tail that the plan replaced by their 2048-byte excerpt.
  std::vector<std::uint64_t> moderate_excerpts;
  // The position just after the messages of every historical record of the plan, ascending.
  std::vector<std::uint64_t> archived_run_ends;
  std::uint64_t last_user_index = 0;  // position of the last "user" message
  bool operator==(const PriorTailLayout&) const = default;
};

struct PriorPlan {
  std::vector<std::uint64_t> archived_indices;  // positions the plan archived, in plan order
  std::optional<PriorTailLayout> tail_layout;
  std::uint64_t message_count = 0;  // messages of the recorded request
  std::uint32_t input_tokens_after = 0;
  bool batch_recovery = false;
  // A batch recovery that archived an assistant message with a non-empty "content".
  bool archived_assistant_text = false;
  std::uint8_t evidence_level = 0;  // 0 to 3: the highest level of the plan's records
  bool operator==(const PriorPlan&) const = default;
};

}  // namespace vellumo::context
