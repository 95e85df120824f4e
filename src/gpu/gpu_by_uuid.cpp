/*
 * Looks up a sensor row with a linear search on uuid, testing the selection for emptiness first
 * because front() on an empty span is undefined.
 */
#include "gpu/gpu_by_uuid.h"

#include <algorithm>

namespace vellumo::gpu {

std::optional<gpu::GpuTelemetry> find_gpu_by_uuid(std::span<const gpu::GpuTelemetry> rows,
                                                  std::span<const std::string> selection) {
  if (selection.empty()) {
    return std::nullopt;
  }
  const auto row = std::ranges::find(rows, selection.front(), &gpu::GpuTelemetry::uuid);
  if (row == rows.end()) {
    return std::nullopt;
  }
  return *row;
}

}  // namespace vellumo::gpu
