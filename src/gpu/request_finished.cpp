/*
 * Turns the end of a request into an idle timestamp, a lower request count and, when nothing else
 * is running or waiting, one more pass of the thermal rule. thermal_failover_step() chooses the
 * action from copies of the state, and start_thermal_action() applies the final gate.
 */
#include "gpu/request_finished.h"

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"
#include "gpu/thermal_rules.h"
#include "gpu/vgpu_settings_state.h"

namespace vellumo::gpu {

namespace {

// Lowers the count by one unless it is 0; answers the count left.
std::uint64_t end_one_request(std::atomic<std::uint64_t>& active) {
  std::uint64_t count = active.load();
  // A failed exchange reloads `count`, so the test against 0 runs again on the fresh value.
  while (count > 0 && !active.compare_exchange_weak(count, count - 1)) {
  }
  return count == 0 ? 0 : count - 1;
}

}  // namespace

RuleOutcome on_request_finished(core::RuntimeState& state, const Clock& clock) {
  const std::uint64_t now = clock.wall_epoch_ms();
  state.last_request_end_ms.store(now, std::memory_order_relaxed);
  // The count is read a second time because a new request may have arrived since the decrement.
  if (end_one_request(state.active_requests) != 0 || state.load_busy.load() != 0 ||
      state.active_requests.load() != 0 || state.request_queue->waiting_count() != 0) {
    return RuleOutcome::nothing;
  }
  const VgpuConfig config = vgpu_config_or_default(state);
  const auto profile = state.vgpu_active.get().value_or(std::nullopt);
  const ThermalState thermal = state.thermal.get().value_or(ThermalState{});
  const ThermalAction action = thermal_failover_step(
      config, profile, thermal, /*busy=*/false, state.model_loaded.load() != 0,
      /*loading=*/false,
      elapsed_ms(now, state.last_thermal_action_ms.load(std::memory_order_relaxed)));
  return start_thermal_action(state, action, clock);
}

}  // namespace vellumo::gpu
