#pragma once
// The thermal monitor: a thread of its own that samples the GPU sensors, keeps the ThermalState
// of RuntimeState current and applies the thermal action rule and the idle-unload rule after
// each sample.
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/timing.h"
#include "gpu/gpu_telemetry.h"
#include "gpu/thermal_actions.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gpu {

// The name of the monitor thread; Linux shows its first 15 bytes.
inline constexpr std::string_view kMonitorThreadName = "vellumo-vgpu-monitor";

// What the two rules of one cycle did.
struct MonitorCycleOutcome {
  RuleOutcome thermal_action = RuleOutcome::nothing;
  RuleOutcome idle_unload = RuleOutcome::nothing;
};

// One monitor cycle on the sensor query's result `rows` (a failure counts as no rows) at the
// time of `clock`. Copies the active profile, the settings (defaults on a poisoned lock) and
// the in-flight count, then updates ThermalState under its write lock (skipped when that lock
// is poisoned; no other lock is held meanwhile), runs the thermal action rule under the read
// lock (poisoned: no action) and finally the idle-unload rule. Any thread; meant for the
// monitor thread, the one writer of ThermalState.
MonitorCycleOutcome run_monitor_cycle(core::RuntimeState& state,
                                      const Result<std::vector<GpuTelemetry>>& rows,
                                      const Clock& clock = system_clock());

// Starts the detached monitor thread (kMonitorThreadName) that holds `state` for the rest of
// the run and, forever, queries the sensors (query_gpu_telemetry with `timing`), runs one
// cycle and sleeps timing.gpu_monitor_period. Returns at once. A thread that cannot be created
// means no thermal monitoring in this run, without a message.
void spawn_gpu_monitor(std::shared_ptr<core::RuntimeState> state, const Timing& timing = {});

}  // namespace vellumo::gpu
