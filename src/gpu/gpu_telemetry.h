#pragma once
// One GPU as the sensor query reports it.
#include <cstdint>
#include <optional>
#include <string>

namespace vellumo::gpu {

// One parsed sensor row. JSON keys are noted, in this order; an absent value is null.
struct GpuTelemetry {
  std::string uuid;                               // "uuid": always begins "GPU-"
  std::string name;                               // "name": product name
  std::optional<std::uint32_t> temp_c;            // "tempC": core temperature, °C
  std::optional<std::uint32_t> utilization_pct;   // "utilizationPct"
  std::optional<std::uint64_t> memory_used_mib;   // "memoryUsedMib"
  std::optional<std::uint64_t> memory_total_mib;  // "memoryTotalMib"
  std::optional<std::uint64_t> memory_free_mib;   // "memoryFreeMib"
  bool thermal_throttled = false;                 // "thermalThrottled": thermal slowdown active
  std::optional<std::uint32_t> core_clock_mhz;    // "coreClockMhz"
  std::optional<std::uint32_t> memory_clock_mhz;  // "memoryClockMhz"
  std::optional<std::uint32_t> power_limit_w;     // "powerLimitW", rounded
  std::optional<std::uint32_t> power_min_w;       // "powerMinW", rounded
  std::optional<std::uint32_t> power_max_w;       // "powerMaxW", rounded

  bool operator==(const GpuTelemetry&) const = default;
};

}  // namespace vellumo::gpu
