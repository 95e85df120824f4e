#pragma once
// Picking the sensor row of the selected GPU.
#include <optional>
#include <span>
#include <string>

#include "gpu/gpu_telemetry.h"

namespace vellumo::gpu {

// The first row whose uuid equals the first identifier of `selection` byte for byte; none when
// no row matches or the selection is empty.
std::optional<gpu::GpuTelemetry> find_gpu_by_uuid(std::span<const gpu::GpuTelemetry> rows,
                                                  std::span<const std::string> selection);

}  // namespace vellumo::gpu
