#pragma once
// The thermal monitor's rules as pure functions of their inputs: which sensor row is sampled,
// how a sample (or its absence) changes ThermalState, which thermal action is due, and when
// an action or an idle unload may start. Times are Unix milliseconds given by the caller, so
// every rule runs under a fake clock. Thread-safe (no state of their own).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/records/gpu_profile.h"
#include "gpu/gpu_telemetry.h"
#include "gpu/thermal_action.h"
#include "core/records/thermal_state.h"
#include "core/records/vgpu_config.h"

namespace vellumo::gpu {

// One temperature reading of the sampled GPU.
struct ThermalSample {
  std::uint32_t temperature_c = 0;
  std::string gpu_name;
  bool throttled = false;
};

// warningC + 3: the temperature the GPU should not pass (saturating).
std::uint32_t thermal_wall_c(const VgpuConfig& config);

// max(criticalC, warningC + 7) (saturating).
std::uint32_t effective_critical_c(const VgpuConfig& config);

// The row of the profile's first GPU when there is one; otherwise the row with the most total
// memory (absent counts as 0; the last on a tie). None without rows or when the picked row has
// no temperature.
std::optional<ThermalSample> pick_thermal_sample(std::span<const GpuTelemetry> rows,
                                                 const std::optional<GpuProfile>& profile);

// What one monitor cycle at `now_ms` makes of `thermal`: with a sample the idle floor, cool
// streak, slope, tier with its latch, admission block and time to the wall; without one the
// sensor counts as lost (tier normal, the latch and admissionBlocked kept). Also sets
// coolingUnverified from `profile` either way. `active_requests` decides whether the sample
// may lower the idle floor.
void apply_thermal_cycle(ThermalState& thermal, const std::optional<ThermalSample>& sample,
                         const VgpuConfig& config, const std::optional<GpuProfile>& profile,
                         std::uint64_t active_requests, std::uint64_t now_ms);

// The action due for the running engine: none without a profile, while busy, not ready or
// loading, without thermal protection or without a sensor; otherwise by the profile and tier
// (cool split first, then vent or CPU failover on a GPU; GPU recovery from "cpu-ram" after a
// cool streak of 30 s and 2 min since the last switch, only with verified cooling and a
// configured mode other than "cpu-ram").
ThermalAction thermal_failover_step(const VgpuConfig& config,
                                    const std::optional<GpuProfile>& profile,
                                    const ThermalState& thermal, bool busy, bool ready,
                                    bool loading, std::uint64_t ms_since_switch);

// Whether an action other than none may start at `now_ms`: 2 min since the last switch, no
// request in flight, and the last request arrival at least 1 s ago for GPU recovery, 10 s
// for every other action.
bool thermal_action_may_start(ThermalAction action, std::uint64_t now_ms,
                              std::uint64_t last_switch_ms, std::uint64_t last_arrival_ms,
                              std::uint64_t active_requests);

// The idle time after which the engine is unloaded, in minutes: idleUnloadMinutes (0 means
// never), at most 2 while the GPU is hot (throttled, or not throttled at warningC or above).
// Without a sample (both absent) the setting stands.
std::uint32_t idle_unload_after_minutes(const VgpuConfig& config,
                                        std::optional<std::uint32_t> temperature_c,
                                        std::optional<bool> throttled);

// `now_ms` − `since_ms`, 0 when the clock went back.
constexpr std::uint64_t elapsed_ms(std::uint64_t now_ms, std::uint64_t since_ms) {
  return now_ms >= since_ms ? now_ms - since_ms : 0;
}

}  // namespace vellumo::gpu
