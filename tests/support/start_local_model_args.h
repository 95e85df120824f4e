#pragma once
// The arguments of the window command start_local_model as the page sends them for a plain
// load: one slot, no flash attention, no speculative decoding, the automatic performance mode.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::testing {

inline nlohmann::json start_local_model_args(const std::string& model_path, std::uint32_t context) {
  return {{"modelPath", model_path},      {"context", context},
          {"parallelSlots", 1},           {"flashAttention", false},
          {"speculativeDecoding", false}, {"speculativeMode", "none"},
          {"draftModelPath", ""},         {"draftTokens", 0},
          {"performanceMode", "auto"},    {"forceReload", false}};
}

}  // namespace vellumo::testing
