#pragma once
// The thermal monitor's view of the GPU that runs the main engine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::gpu {

// Temperature tiers, ordered by severity. Written as "normal", "soft", "throttle", "critical".
enum class ThermalTier : std::uint8_t { normal = 0, soft = 1, throttle = 2, critical = 3 };

// The JSON name of a tier.
constexpr std::string_view thermal_tier_name(ThermalTier tier) {
  switch (tier) {
    case ThermalTier::normal: return "normal";
    case ThermalTier::soft: return "soft";
    case ThermalTier::throttle: return "throttle";
    case ThermalTier::critical: return "critical";
  }
  return "normal";
}

// One temperature reading of the monitor: degrees Celsius at a Unix time in milliseconds.
struct ThermalReading {
  std::uint32_t temperature_c = 0;
  std::uint64_t at_ms = 0;

  bool operator==(const ThermalReading&) const = default;
};

// One lives in RuntimeState behind its own read-write lock, written by the monitor thread (and,
// for cool_split_active and cool_streak_ms, by the thermal actions and the load sequence).
// The default is the state before the first sample: every optional absent, every number 0,
// every flag false, tier normal, empty name. Its JSON form has the keys noted, in this order.
struct ThermalState {
  std::optional<std::uint32_t> temperature_c;   // "temperatureC"; absent while the sensor is lost
  std::string gpu_name;                         // "gpuName"; kept while the sensor is lost
  std::uint64_t sampled_at_ms = 0;              // "sampledAtMs": Unix ms of the last cycle
  bool throttled = false;                       // "throttled": the sample's thermal throttle flag
  bool admission_blocked = false;               // "admissionBlocked": critical at the last sample
  std::optional<std::uint64_t> cool_since_ms;   // "coolSinceMs": start of the latched cool hold
  bool sensor_available = false;                // "sensorAvailable": the last cycle had a sample
  ThermalTier tier = ThermalTier::normal;       // "tier"
  std::optional<std::uint32_t> idle_floor_c;    // "idleFloorC": lowest idle temperature, window
  double slope_c_per_min = 0.0;                 // "slopeCPerMin": smoothed warming rate
  std::optional<std::uint64_t> seconds_to_wall; // "secondsToWall": projected headroom
  bool cool_split_active = false;               // "coolSplitActive": the derated GPU split applies
  bool cooling_unverified = false;              // "coolingUnverified": P100 cooling not verified
  std::uint32_t critical_c = 0;                 // "criticalC": effective critical threshold
  std::uint64_t cool_streak_ms = 0;             // "coolStreakMs": time of consecutive cool samples

  // Not serialised.
  bool latched = false;                         // the tier latch is holding
  std::uint64_t floor_window_start_ms = 0;      // start of the idle floor window; 0 = no window
  std::optional<ThermalReading> previous_sample;

  bool operator==(const ThermalState&) const = default;
};

}  // namespace vellumo::gpu
