/*
 * Writes one sensor row as a JSON object; ordered_json keeps insertion order, so the order of the
 * assignments is the order of the keys.
 */
#include "gpu/gpu_telemetry_json.h"

#include "base/record_json.h"

namespace vellumo::gpu {

nlohmann::ordered_json gpu_telemetry_json(const gpu::GpuTelemetry& row) {
  nlohmann::ordered_json json;
  json["uuid"] = row.uuid;
  json["name"] = row.name;
  // An absent reading still gets its key, so rows from older drivers have the same shape.
  json["tempC"] = nullable_json(row.temp_c);
  json["utilizationPct"] = nullable_json(row.utilization_pct);
  json["memoryUsedMib"] = nullable_json(row.memory_used_mib);
  json["memoryTotalMib"] = nullable_json(row.memory_total_mib);
  json["memoryFreeMib"] = nullable_json(row.memory_free_mib);
  json["thermalThrottled"] = row.thermal_throttled;
  json["coreClockMhz"] = nullable_json(row.core_clock_mhz);
  json["memoryClockMhz"] = nullable_json(row.memory_clock_mhz);
  json["powerLimitW"] = nullable_json(row.power_limit_w);
  json["powerMinW"] = nullable_json(row.power_min_w);
  json["powerMaxW"] = nullable_json(row.power_max_w);
  return json;
}

}  // namespace vellumo::gpu
