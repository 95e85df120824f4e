/*
 * Decides, without locks or clocks of its own, how hot the GPU counts as and what should be done
 * about it. Each monitor cycle picks a sample and feeds it to apply_thermal_cycle(), which updates
 * the ThermalState that the later rules read. thermal_failover_step() then names an action from
 * tier and profile, and thermal_action_may_start() says whether its time has come. The state
 * carries history between cycles (previous sample, idle floor, latch), so the cycles must be
 * applied in time order to one and the same ThermalState.
 */
#include "gpu/thermal_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumo::gpu {

namespace {

// Ten minutes, after which the idle floor is measured afresh.
constexpr std::uint64_t kFloorWindowMs = 600'000;
// One gap between samples adds at most this much to the cool streak, however long the monitor
// paused.
constexpr std::uint64_t kCoolStreakStepCapMs = 120'000;
constexpr std::uint64_t kSlopeMinGapMs = 1'000;
constexpr std::uint64_t kSlopeMaxGapMs = 60'000;
constexpr double kSlopeWeight = 0.3;
constexpr double kWallSlopeFloor = 0.2;  // °C per minute; slower warming projects no wall
constexpr std::uint64_t kMaxSecondsToWall = 3'600;
constexpr std::uint64_t kCoolHoldMs = 30'000;
constexpr std::uint64_t kRecoveryCoolStreakMs = 30'000;
constexpr std::uint64_t kMinMsBetweenSwitches = 120'000;
constexpr std::uint64_t kRecoveryQuietMs = 1'000;
constexpr std::uint64_t kActionQuietMs = 10'000;
constexpr std::uint32_t kHotIdleUnloadMinutes = 2;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b
             ? std::numeric_limits<std::uint32_t>::max()
             : a + b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool runs_on_gpu(const GpuProfile& profile) {
  return profile.profile == "single" || profile.profile == "hybrid";
}

// A card that idles above recovery_c could otherwise never count as cool. With recovery_c 60 and
// an idle floor of 62 the threshold is 65; with a floor of 50 it stays 60.
std::uint32_t cool_threshold_c(const ThermalState& thermal, const VgpuConfig& config) {
  return thermal.idle_floor_c ? std::max(config.recovery_c, saturating_add(*thermal.idle_floor_c, 3))
                              : config.recovery_c;
}

// The cool streak keeps its value, but the next sample adds nothing to it because no previous
// sample is left. Clearing cool_since_ms makes a latched state serve its whole 30 s hold again.
void lose_sensor(ThermalState& thermal) {
  thermal.sensor_available = false;
  thermal.temperature_c.reset();
  thermal.cool_since_ms.reset();
  thermal.seconds_to_wall.reset();
  thermal.tier = ThermalTier::normal;
  thermal.slope_c_per_min = 0.0;
  thermal.previous_sample.reset();
}

void track_idle_floor(ThermalState& thermal, std::uint32_t t, bool idle, std::uint64_t now_ms) {
  // A start of 0 means that no window has begun. When a window expires during a busy sample the
  // floor stays empty, and the cool threshold falls back to recovery_c until an idle sample
  // arrives.
  if (thermal.floor_window_start_ms == 0 ||
      elapsed_ms(now_ms, thermal.floor_window_start_ms) > kFloorWindowMs) {
    thermal.floor_window_start_ms = now_ms;
    thermal.idle_floor_c.reset();
  }
  if (idle) {
    thermal.idle_floor_c = std::min(thermal.idle_floor_c.value_or(t), t);
  }
}

// The whole gap back to the previous sample counts, even when that sample was warm: a cool sample
// 5 s after a warm one makes the streak 5,000 ms. The first sample after a lost sensor adds
// nothing.
void track_cool_streak(ThermalState& thermal, bool cool, std::uint64_t now_ms) {
  if (!cool) {
    thermal.cool_streak_ms = 0;
  } else if (thermal.previous_sample) {
    thermal.cool_streak_ms = saturating_add(
        thermal.cool_streak_ms,
        std::min(elapsed_ms(now_ms, thermal.previous_sample->at_ms), kCoolStreakStepCapMs));
  }
}

void track_slope(ThermalState& thermal, std::uint32_t t, std::uint64_t now_ms) {
  if (!thermal.previous_sample) {
    return;
  }
  const std::uint64_t gap = elapsed_ms(now_ms, thermal.previous_sample->at_ms);
  // Very short gaps would turn a one-degree step into a huge rate, and very long ones say little
  // about the present. Both leave the old slope standing.
  if (gap < kSlopeMinGapMs || gap > kSlopeMaxGapMs) {
    return;
  }
  const double rate =
      (static_cast<double>(t) - static_cast<double>(thermal.previous_sample->temperature_c)) /
      (static_cast<double>(gap) / 60000.0);
  // A slope of exactly 0 counts as not yet known, so the new rate is taken whole. Otherwise the
  // rates are blended: 60 to 62 °C in 30 s is 4 °C per minute, and with an old slope of 2 the
  // result is 0.3 × 4 + 0.7 × 2 = 2.6.
  thermal.slope_c_per_min = thermal.slope_c_per_min == 0.0
                                ? rate
                                : kSlopeWeight * rate + (1.0 - kSlopeWeight) * thermal.slope_c_per_min;
}

// With warning_c 80, soft begins at 80 and throttle at 83. The card's own throttle flag gives
// throttle at any temperature.
ThermalTier base_tier(std::uint32_t t, bool throttled, const VgpuConfig& config) {
  if (throttled || t >= thermal_wall_c(config)) {
    return ThermalTier::throttle;
  }
  return t >= config.warning_c ? ThermalTier::soft : ThermalTier::normal;
}

// The tier with its latch: critical latches, and only 30 s of cool samples release it.
void track_tier(ThermalState& thermal, std::uint32_t t, std::uint32_t cool_threshold,
                const VgpuConfig& config, std::uint64_t now_ms) {
  // Tested first, so a critical reading sets the latch again and cancels a hold in progress.
  if (t >= effective_critical_c(config)) {
    thermal.latched = true;
    thermal.cool_since_ms.reset();
    thermal.tier = ThermalTier::critical;
    return;
  }
  const ThermalTier base = base_tier(t, thermal.throttled, config);
  if (!thermal.latched) {
    thermal.tier = base;
  } else if (t > cool_threshold) {
    thermal.cool_since_ms.reset();
    thermal.tier = ThermalTier::critical;
  } else if (!thermal.cool_since_ms) {
    // The first cool sample only starts the hold, so the release takes a later sample at least 30
    // s on.
    thermal.cool_since_ms = now_ms;
    thermal.tier = ThermalTier::critical;
  } else if (elapsed_ms(now_ms, *thermal.cool_since_ms) >= kCoolHoldMs) {
    thermal.latched = false;
    thermal.cool_since_ms.reset();
    thermal.tier = base;
  } else {
    thermal.tier = ThermalTier::critical;
  }
}

std::optional<std::uint64_t> seconds_to_wall(std::uint32_t t, double slope,
                                             const VgpuConfig& config) {
  const std::uint32_t wall = thermal_wall_c(config);
  // The negated comparison also turns away a NaN slope. At or above the wall there is nothing left
  // to project.
  if (wall <= t || !(slope > kWallSlopeFloor)) {
    return std::nullopt;
  }
  // With the wall at 83, a reading of 80 and a slope of 6 °C per minute, 3 / 0.1 gives 30 seconds.
  const double seconds = std::round(static_cast<double>(wall - t) / (slope / 60.0));
  return seconds >= static_cast<double>(kMaxSecondsToWall)
             ? kMaxSecondsToWall
             : static_cast<std::uint64_t>(std::max(seconds, 0.0));
}

// The order matters. The idle floor must be current before the cool threshold is derived from it,
// the streak and slope need the old previous_sample before it is replaced, and track_tier() reads
// the throttle flag stored here.
void take_sample(ThermalState& thermal, const ThermalSample& sample, const VgpuConfig& config,
                 std::uint64_t active_requests, std::uint64_t now_ms) {
  const std::uint32_t t = sample.temperature_c;
  thermal.sensor_available = true;
  thermal.gpu_name = sample.gpu_name;
  thermal.temperature_c = t;
  thermal.throttled = sample.throttled;
  // A warm or busy sample cannot lower the floor, but it can still close an expired window.
  track_idle_floor(thermal, t, t < config.warning_c && active_requests == 0, now_ms);
  const std::uint32_t cool_threshold = cool_threshold_c(thermal, config);
  track_cool_streak(thermal, t <= cool_threshold, now_ms);
  track_slope(thermal, t, now_ms);
  thermal.previous_sample = ThermalReading{.temperature_c = t, .at_ms = now_ms};
  track_tier(thermal, t, cool_threshold, config, now_ms);
  thermal.critical_c = effective_critical_c(config);
  // Follows the tier, so admission stays blocked through the whole latch and not just while the
  // reading is critical.
  thermal.admission_blocked = thermal.tier == ThermalTier::critical;
  thermal.seconds_to_wall = seconds_to_wall(t, thermal.slope_c_per_min, config);
}

bool cooling_unverified(const VgpuConfig& config, const std::optional<GpuProfile>& profile) {
  return profile && !config.p100_cooling_verified && runs_on_gpu(*profile) &&
         std::ranges::any_of(profile->device_names, [](const std::string& name) {
           return name.find("Tesla P100") != std::string::npos;
         });
}

// Actions escalate: the first one is a cool split, and only a critical tier with the split already
// active leads to CPU failover or a vent. A throttle tier with the split active asks for nothing
// more.
ThermalAction gpu_profile_action(const VgpuConfig& config, const ThermalState& thermal) {
  switch (thermal.tier) {
    case ThermalTier::throttle:
      return thermal.cool_split_active ? ThermalAction::none : ThermalAction::cool_split;
    case ThermalTier::critical:
      if (!thermal.cool_split_active) {
        return ThermalAction::cool_split;
      }
      return config.cpu_fallback_on_critical ? ThermalAction::cpu_failover : ThermalAction::vent;
    case ThermalTier::normal:
    case ThermalTier::soft:
      return ThermalAction::none;
  }
  return ThermalAction::none;
}

ThermalAction cpu_profile_action(const VgpuConfig& config, const ThermalState& thermal,
                                 std::uint64_t ms_since_switch) {
  if (config.mode == "cpu-ram" || !config.p100_cooling_verified) {
    return ThermalAction::none;
  }
  // The normal tier is required as well as the streak, so a card that reports throttling is not
  // given the model back even when it reads cool.
  return thermal.tier == ThermalTier::normal && thermal.cool_streak_ms >= kRecoveryCoolStreakMs &&
                 ms_since_switch >= kMinMsBetweenSwitches
             ? ThermalAction::gpu_recovery
             : ThermalAction::none;
}

}  // namespace

std::uint32_t thermal_wall_c(const VgpuConfig& config) {
  // Saturating keeps a huge warning_c from wrapping round to a tiny wall.
  return saturating_add(config.warning_c, 3);
}

std::uint32_t effective_critical_c(const VgpuConfig& config) {
  // With warning_c 80 and critical_c 85 the result is 87, which leaves the throttle tier a band of
  // its own from 83 to 86.
  return std::max(config.critical_c, saturating_add(config.warning_c, 7));
}

std::optional<ThermalSample> pick_thermal_sample(std::span<const GpuTelemetry> rows,
                                                 const std::optional<GpuProfile>& profile) {
  const GpuTelemetry* picked = nullptr;
  if (profile && !profile->uuids.empty()) {
    // Only the profile's first GPU is looked up. If it has no row, the choice falls through to the
    // memory rule below.
    const auto found = std::ranges::find(rows, profile->uuids.front(), &GpuTelemetry::uuid);
    picked = found == rows.end() ? nullptr : &*found;
  }
  if (picked == nullptr) {
    for (const auto& row : rows) {
      if (picked == nullptr ||
          row.memory_total_mib.value_or(0) >= picked->memory_total_mib.value_or(0)) {
        picked = &row;
      }
    }
  }
  // A picked row without a temperature ends the search; the reading of another card is not used in
  // its place.
  if (picked == nullptr || !picked->temp_c) {
    return std::nullopt;
  }
  return ThermalSample{.temperature_c = *picked->temp_c,
                       .gpu_name = picked->name,
                       .throttled = picked->thermal_throttled};
}

void apply_thermal_cycle(ThermalState& thermal, const std::optional<ThermalSample>& sample,
                         const VgpuConfig& config, const std::optional<GpuProfile>& profile,
                         std::uint64_t active_requests, std::uint64_t now_ms) {
  // Set without a sample too, so it tells when the last cycle ran, not when a temperature was last
  // read.
  thermal.sampled_at_ms = now_ms;
  if (sample) {
    take_sample(thermal, *sample, config, active_requests, now_ms);
  } else {
    lose_sensor(thermal);
  }
  thermal.cooling_unverified = cooling_unverified(config, profile);
}

ThermalAction thermal_failover_step(const VgpuConfig& config,
                                    const std::optional<GpuProfile>& profile,
                                    const ThermalState& thermal, bool busy, bool ready,
                                    bool loading, std::uint64_t ms_since_switch) {
  if (!profile || busy || !ready || !config.thermal_protection || loading ||
      !thermal.sensor_available) {
    return ThermalAction::none;
  }
  if (runs_on_gpu(*profile)) {
    return gpu_profile_action(config, thermal);
  }
  if (profile->profile == "cpu-ram") {
    return cpu_profile_action(config, thermal, ms_since_switch);
  }
  // A profile name other than "single", "hybrid" or "cpu-ram" asks for no action.
  return ThermalAction::none;
}

bool thermal_action_may_start(ThermalAction action, std::uint64_t now_ms,
                              std::uint64_t last_switch_ms, std::uint64_t last_arrival_ms,
                              std::uint64_t active_requests) {
  const std::uint64_t quiet =
      action == ThermalAction::gpu_recovery ? kRecoveryQuietMs : kActionQuietMs;
  // A last switch of 0 lies far in the past and passes, while a clock that went back gives 0
  // elapsed and holds the action until time catches up.
  return action != ThermalAction::none &&
         elapsed_ms(now_ms, last_switch_ms) >= kMinMsBetweenSwitches &&
         elapsed_ms(now_ms, last_arrival_ms) >= quiet && active_requests == 0;
}

std::uint32_t idle_unload_after_minutes(const VgpuConfig& config,
                                        std::optional<std::uint32_t> temperature_c,
                                        std::optional<bool> throttled) {
  // The temperature counts only when the throttle flag is present too. The minimum keeps 0 as
  // "never": while hot, 30 becomes 2, 1 stays 1 and 0 stays 0.
  const bool hot = throttled.value_or(false) ||
                   (throttled && temperature_c && *temperature_c >= config.warning_c);
  return hot ? std::min(config.idle_unload_minutes, kHotIdleUnloadMinutes)
             : config.idle_unload_minutes;
}

}  // namespace vellumo::gpu
