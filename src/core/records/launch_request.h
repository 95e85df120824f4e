#pragma once
// The launch request of the last model that became ready, replayed by the start-up auto-restore.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::engine {

// Saved in last-model.json with these snake_case keys in this order.
struct LoadedModelRequest {
  std::string model_path;                            // the GGUF model file
  std::uint32_t context = 0;                         // context window, tokens
  std::uint32_t parallel_slots = 1;                  // engine slots; 1 when absent
  std::optional<std::string> vision_projector_path;  // projector beside the model; null when none
  bool flash_attention = false;
  bool speculative_decoding = false;
  std::string speculative_mode;    // speculative decoding mode word of the load
  std::string draft_model_path;    // draft model file as given to the load
  std::uint32_t draft_tokens = 0;  // draft tokens per step
  std::string performance_mode;    // performance mode word of the load
  std::string gpu_profile;         // GPU placement profile of the load

  bool operator==(const LoadedModelRequest&) const = default;
};

}  // namespace vellumo::engine
