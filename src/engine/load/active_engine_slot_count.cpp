/*
 * Picks the slot figure of the active backend mode and clamps it, so callers get at least 1
 * whatever was stored.
 */
#include "engine/load/active_engine_slot_count.h"

#include <algorithm>

#include "core/runtime_state.h"

namespace vellumo::engine {

namespace {

constexpr std::uint64_t kMostBrambleDexSlots = 4;
constexpr std::uint64_t kMostLocalSlots = 3;

}  // namespace

std::uint64_t active_engine_slot_count(const core::RuntimeState& state) {
  const auto brambledex = state.backend_config.read([](const core::BackendConfig& config) {
    return config.mode == core::BackendMode::brambledex;
  });
  // A failed configuration read counts as not being in this mode and falls through to the runtime
  // plan.
  if (brambledex.value_or(false)) {
    const std::uint64_t limit = state.brambledex_slot_limit.load(std::memory_order_relaxed);
    // A limit of 0 gives 1, 3 stays 3 and 9 gives 4.
    return std::clamp<std::uint64_t>(limit, 1, kMostBrambleDexSlots);
  }
  const auto slots =
      state.runtime_plan.read([](const std::optional<RuntimePlan>& plan) -> std::uint64_t {
        return plan ? plan->parallel_slots : 1;
      });
  return std::clamp<std::uint64_t>(slots.value_or(1), 1, kMostLocalSlots);
}

}  // namespace vellumo::engine
