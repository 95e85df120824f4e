#pragma once
// One row of get_gpu_thermals: a GPU as the sensor query reported it.
#include <nlohmann/json.hpp>

#include "gpu/gpu_telemetry.h"

namespace vellumo::gpu {

// The thirteen members of GpuTelemetry in declared order; absent readings are null.
nlohmann::ordered_json gpu_telemetry_json(const gpu::GpuTelemetry& row);

}  // namespace vellumo::gpu
