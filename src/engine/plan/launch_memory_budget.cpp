/*
 * Works out how much host RAM a launch leaves for the copied prompt cache, and words a note when
 * that is less than before. Subtractions saturate, so a shortfall ends at 0 instead of wrapping to
 * a huge size.
 */
#include "engine/plan/launch_memory_budget.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/saturating.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

LaunchMemoryBudget launch_memory_budget(const LaunchMemoryInputs& in) {
  const std::uint64_t reserve =
      saturating_multiply(std::max<std::uint64_t>(in.vram_reserve_mib, 1536), kMiB);
  const std::uint64_t usable_vram = saturating_subtract(in.free_vram_bytes, reserve);
  LaunchMemoryBudget budget;
  budget.host_weight_bytes =
      saturating_add(saturating_subtract(in.model_bytes, usable_vram), in.accessory_bytes);
  // A known size of 0 is kept; only an absent one uses the slot estimate, so 2 slots reserve 4 + 4
  // = 8 GiB in all.
  const std::uint64_t kv = in.kv_bytes.value_or(
      saturating_multiply(std::max<std::uint32_t>(in.parallel_slots, 1), 2 * kGiB));
  budget.host_reserve_bytes = saturating_add(kv, 4 * kGiB);
  std::uint64_t free_mib = 0;
  if (in.available_ram_bytes) {
    // Integer division does the rounding: 1000 MiB left gives 3 × 256 = 768.
    free_mib =
        saturating_subtract(saturating_subtract(*in.available_ram_bytes, budget.host_weight_bytes),
                            budget.host_reserve_bytes) /
        kMiB / 256 * 256;
  }
  if (in.parallel_slots >= 1 && in.parallel_slots <= 3 && in.model_bytes != 0) {
    // The minimum never exceeds the 32-bit in.prompt_cache_mib, so the cast loses nothing.
    budget.prompt_cache_mib =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(in.prompt_cache_mib, free_mib));
  }
  return budget;
}

std::optional<std::string> launch_memory_note(std::uint32_t old_mib,
                                              const LaunchMemoryBudget& budget) {
  if (budget.prompt_cache_mib >= old_mib) {
    return std::nullopt;
  }
  return fmt::format(
      "Launch memory budget: optional copied prompt cache {} -> {} MiB; estimated host "
      "weights/accessories {} MiB, host KV/compute/OS reserve {} MiB. Context and slots "
      "unchanged.",
      old_mib, budget.prompt_cache_mib, budget.host_weight_bytes / kMiB,
      budget.host_reserve_bytes / kMiB);
}

}  // namespace vellumo::engine
