#pragma once
// What the context stores keep of a settled plan: the messages that left the window and those
// whose content was shortened, each with its position in the client's "messages" array.
#include <cstdint>
#include <vector>

#include "context/planner/sliding_plan.h"

namespace vellumo::context {

// The facts of one plan that its archive document records.
struct ArchivedPlan {
  std::vector<IndexedMessage> archived;  // in the order the plan archived them
  std::uint32_t input_tokens_before = 0;
  std::uint32_t input_tokens_after = 0;
  std::uint32_t output_tokens = 0;
  bool batch_recovery = false;  // the planner's batch-recovery verdict on the plan
};

}  // namespace vellumo::context
