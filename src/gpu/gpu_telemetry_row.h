#pragma once
// Parsing the sensor query's output into GpuTelemetry rows. Pure.
#include <optional>
#include <string_view>
#include <vector>

#include "gpu/gpu_telemetry.h"

namespace vellumo::gpu {

// The fields the sensor query asks for, in column order.
inline constexpr std::string_view kSensorQueryFields =
    "uuid,name,temperature.gpu,utilization.gpu,memory.used,memory.total,"
    "clocks_throttle_reasons.sw_thermal_slowdown,clocks_throttle_reasons.hw_thermal_slowdown,"
    "clocks.gr,clocks.mem,power.limit,power.min_limit,power.max_limit,memory.free";

// One line as a row: accepted only with 6, 8, 10, 13 or 14 fields and a first field that is a
// GPU identifier; the field count decides which columns are read (older drivers print fewer).
// A column that does not parse leaves its value absent and keeps the row. thermal_throttled is
// true when column 7 or 8 reads exactly "Active". Anything else (a header, a message) is none.
std::optional<GpuTelemetry> parse_gpu_telemetry_row(std::string_view line);

// The accepted rows of the whole output, in order; none accepted is an empty list.
std::vector<GpuTelemetry> parse_gpu_telemetry_output(std::string_view bytes);

}  // namespace vellumo::gpu
