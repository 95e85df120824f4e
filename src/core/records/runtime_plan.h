#pragma once
// The launch plan of the running engine.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::engine {

// Held in RuntimeState behind its own read-write lock ("Runtime plan lock failed"); also the
// answer of preview_runtime_plan. JSON keys, in this order: "performanceMode", "gpuOffload",
// "ramStrategy", "kvCache", "threads", "threadsBatch", "batchSize", "ubatchSize",
// "parallelSlots", "visionProjector", "visionPlacement", "fitTargetMib", "nCpuMoe",
// "thermalDerate", "lowVramMode", "speculativeDecoding", "speculativeMode", "draftModelName",
// "draftTokens", "gpuWeightsFirst", "kvOffload", "promptCacheRamMib", "promptCacheReuseTokens",
// "rationale".
struct RuntimePlan {
  std::string performance_mode;
  std::string gpu_offload;
  std::string ram_strategy;
  std::string kv_cache;
  std::uint64_t threads = 0;
  std::uint64_t threads_batch = 0;
  std::uint32_t batch_size = 0;
  std::uint32_t ubatch_size = 0;
  std::uint32_t parallel_slots = 0;
  std::optional<std::string> vision_projector;  // null without a projector
  std::optional<std::string> vision_placement;  // null without a projector
  std::uint64_t fit_target_mib = 0;
  std::uint32_t n_cpu_moe = 0;
  bool thermal_derate = false;
  bool low_vram_mode = false;
  bool speculative_decoding = false;
  std::string speculative_mode;
  std::string draft_model_name;
  std::uint32_t draft_tokens = 0;
  bool gpu_weights_first = false;
  bool kv_offload = false;
  std::uint32_t prompt_cache_ram_mib = 0;
  std::uint32_t prompt_cache_reuse_tokens = 0;
  std::string rationale;  // why the planner chose this plan, for the window

  bool operator==(const RuntimePlan&) const = default;
};

}  // namespace vellumo::engine
