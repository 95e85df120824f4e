#pragma once
// The copied prompt cache recomputed from the memory available just before a launch.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::engine {

struct LaunchMemoryInputs {
  std::optional<std::uint64_t> available_ram_bytes;  // none when the query failed
  std::optional<std::uint64_t> kv_bytes;  // KV of context × slots kept on the host; none: unknown
  std::uint64_t model_bytes = 0;          // all shards
  std::uint64_t accessory_bytes = 0;      // draft model + vision projector
  std::uint64_t free_vram_bytes = 0;      // 0 for a CPU-only plan
  std::uint64_t vram_reserve_mib = 0;
  std::uint32_t prompt_cache_mib = 0;  // the plan's promptCacheRamMib
  std::uint32_t parallel_slots = 0;
};

struct LaunchMemoryBudget {
  std::uint64_t host_weight_bytes = 0;   // weights and accessories that do not fit in VRAM
  std::uint64_t host_reserve_bytes = 0;  // KV (or 2 GiB per slot) + 4 GiB for compute and OS
  std::uint32_t prompt_cache_mib = 0;    // what is left for the copied prompt cache

  bool operator==(const LaunchMemoryBudget&) const = default;
};

// The budget: VRAM beyond max(reserve, 1536 MiB) takes weights first; what the host keeps and
// reserves comes off the available RAM, rounded down to 256 MiB. The prompt cache is at most
// the plan's, and 0 outside 1..=3 slots or for a model of 0 bytes. Pure; never fails.
LaunchMemoryBudget launch_memory_budget(const LaunchMemoryInputs& inputs);

// The rationale note (without its leading blank) when the budget lowers the prompt cache from
// `old_mib`, or none when it does not.
std::optional<std::string> launch_memory_note(std::uint32_t old_mib,
                                              const LaunchMemoryBudget& budget);

}  // namespace vellumo::engine
