#pragma once
// What the "auto" GPU mode chooses: from the benchmarks of the model, then confirmed against
// the GPUs' memory and temperatures. Pure; texts are the concrete mode names "single",
// "hybrid", "cpu-ram" and "gtx-ram".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry.h"
#include "gpu/vgpu_config.h"

namespace vellumo::gpu {

// The temperature facts of one GPU.
struct GpuThermalRow {
  std::string uuid;
  std::optional<std::uint32_t> temp_c;
  bool thermal_throttled = false;
};

// One GpuThermalRow per sensor row, in order.
std::vector<GpuThermalRow> gpu_thermal_rows(std::span<const GpuTelemetry> rows);

// "hybrid" when both the "single" and the "hybrid" summaries of `model` at `context` hold at
// least 3 samples, hybrid generates more than 5 % faster and reads prompts at least 85 % as
// fast; otherwise "single".
std::string resolve_auto_gpu_mode(std::span<const BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context);

// "gtx-ram" under the same rule against "cpu-ram" with 8 % for generation; otherwise
// "cpu-ram".
std::string resolve_auto_cpu_mode(std::span<const BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context);

// True when the P100's cooling is not marked verified and some GPU's name contains
// "Tesla P100".
bool p100_cooling_unverified(const VgpuConfig& config, std::span<const GpuMemoryRow> memory);

// `gpu_choice` kept when the primary GPU (most total, then most free memory; the later row on
// a tie) is below `limit_c` and not throttled ("hybrid" also needs another such GPU with
// 2048 MiB free, else "single"); otherwise the CPU choice ("gtx-ram" only with a cool GTX 1650
// that has 2048 MiB free, else "cpu-ram"). "cpu-ram" without GPUs; a choice other than
// "single" and "hybrid" comes back unchanged.
std::string confirm_auto_gpu_mode(std::string_view gpu_choice, std::span<const GpuMemoryRow> memory,
                                  std::span<const GpuThermalRow> thermal, std::uint32_t limit_c,
                                  std::string_view cpu_choice);

}  // namespace vellumo::gpu
