#pragma once
// SlidingPlan: what every compaction strategy returns on success, and what the planner edits,
// reports and archives.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace vellumo::context {

// A message of the original request with its index in the original "messages" array.
struct IndexedMessage {
  std::uint64_t index = 0;
  nlohmann::json message;
  bool operator==(const IndexedMessage&) const = default;
};

struct SlidingPlan {
  // The original messages that left the window, in the order the strategy archived them.
  std::vector<IndexedMessage> archived;
  nlohmann::json request;                 // the rewritten request that will be sent
  std::uint32_t input_tokens_before = 0;  // exact count of the request handed to the strategy
  std::uint32_t input_tokens_after = 0;   // exact count of `request`
  std::uint32_t output_tokens = 0;        // the output reserve granted ("max_tokens" of `request`)
  std::uint64_t recalled_turns = 0;       // turns brought back by recall reference
  // Original messages whose content was replaced by a shorter form while they stayed.
  std::vector<IndexedMessage> offloaded;
  bool operator==(const SlidingPlan&) const = default;
};

}  // namespace vellumo::context
