/*
 * Samples the GPU sensors in an endless loop on a detached thread and acts on what they show. A
 * cycle first folds the sample into the shared ThermalState, then decides the thermal action from
 * that updated state, and last runs the idle-unload check. This order matters, as the thermal
 * decision would otherwise rest on the previous cycle's readings.
 */
#include "gpu/gpu_monitor.h"

#include <exception>
#include <thread>

#include "base/log.h"
#include "core/runtime_state.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/thermal_rules.h"
#include "gpu/vgpu_settings_state.h"
#include "platform/thread_name.h"

namespace vellumo::gpu {

namespace {

[[noreturn]] void gpu_monitor_loop(const std::shared_ptr<core::RuntimeState>& state,
                                   const Timing& timing) {
  platform::name_current_thread(kMonitorThreadName);
  for (;;) {
    // The try sits inside the loop because an exception that left the thread function would end
    // the whole process.
    try {
      (void)run_monitor_cycle(*state, query_gpu_telemetry(timing));
    } catch (const std::exception& e) {
      // Only an allocation failure can get here; the next cycle tries again.
      log_error("Thermal monitor cycle failed: {}", e.what());
    }
    // The pause comes after the work, so two cycles start one period plus the query and cycle time
    // apart; it also keeps a failing cycle from spinning.
    std::this_thread::sleep_for(timing.gpu_monitor_period);
  }
}

ThermalAction due_thermal_action(const core::RuntimeState& state, const VgpuConfig& config,
                                 const std::optional<GpuProfile>& profile,
                                 std::uint64_t ms_since_switch) {
  const bool busy = state.active_requests.load() != 0;
  const bool ready = state.model_loaded.load(std::memory_order_relaxed) != 0;
  const bool loading = state.load_busy.load() != 0;
  return state.thermal
      .read([&](const ThermalState& thermal) {
        return thermal_failover_step(config, profile, thermal, busy, ready, loading,
                                     ms_since_switch);
      })
      .value_or(ThermalAction::none);
}

}  // namespace

MonitorCycleOutcome run_monitor_cycle(core::RuntimeState& state,
                                      const Result<std::vector<GpuTelemetry>>& rows,
                                      const Clock& clock) {
  // A lock that cannot be read and an absent profile both end up as no profile.
  const auto profile = state.vgpu_active.get().value_or(std::nullopt);
  const auto sample =
      rows ? pick_thermal_sample(*rows, profile) : std::optional<ThermalSample>{};
  const VgpuConfig config = vgpu_config_or_default(state);
  const std::uint64_t active_requests = state.active_requests.load();
  const std::uint64_t now = clock.wall_epoch_ms();
  (void)state.thermal.write([&](ThermalState& thermal) {
    apply_thermal_cycle(thermal, sample, config, profile, active_requests, now);
  });

  // Measured with a fresh clock reading, so time spent waiting for the write lock counts too.
  const std::uint64_t ms_since_switch =
      elapsed_ms(clock.wall_epoch_ms(), state.last_thermal_action_ms.load(std::memory_order_relaxed));
  MonitorCycleOutcome outcome;
  outcome.thermal_action = start_thermal_action(
      state, due_thermal_action(state, config, profile, ms_since_switch), clock);
  outcome.idle_unload = sample ? check_idle_unload(state, sample->temperature_c,
                                                   sample->throttled, clock)
                               : check_idle_unload(state, std::nullopt, std::nullopt, clock);
  return outcome;
}

void spawn_gpu_monitor(std::shared_ptr<core::RuntimeState> state, const Timing& timing) {
  try {
    // The closure owns its shared_ptr and a copy of timing, because the caller's objects may be
    // gone while the thread runs on.
    std::thread([state = std::move(state), timing] { gpu_monitor_loop(state, timing); })
        .detach();
  } catch (const std::exception&) {
    // No thread, no thermal monitoring: ThermalState keeps its start state, so no thermal
    // action is ever taken.
  }
}

}  // namespace vellumo::gpu
