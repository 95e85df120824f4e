#pragma once
// How GPU mode "auto" becomes a concrete mode: measured benchmark rates, the P100 cooling
// setting and the GPUs' temperatures.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/vgpu_config.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::engine {

// One GPU's temperature facts, from its telemetry row.
struct GpuThermalRow {
  std::string uuid;
  std::optional<std::uint32_t> temp_c;
  bool thermal_throttled = false;

  bool operator==(const GpuThermalRow&) const = default;
};

std::vector<GpuThermalRow> thermal_rows(std::span<const gpu::GpuTelemetry> telemetry);

// A known temperature below `limit_c` and no thermal throttling.
bool thermally_fit(const GpuThermalRow& row, std::uint32_t limit_c);

// "hybrid" when "single" and "hybrid" each have at least 3 samples for this model and context,
// the hybrid generation rate beats single's by more than 5 % and its prompt rate keeps at
// least 85 %; "single" otherwise. Pure.
std::string resolve_auto_gpu_mode(std::span<const gpu::BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context);

// "gtx-ram" on the same terms against "cpu-ram" (generation more than 8 % faster); "cpu-ram"
// otherwise. Pure.
std::string resolve_auto_cpu_mode(std::span<const gpu::BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context);

// P100 cooling not verified while some GPU name contains "Tesla P100".
bool p100_cooling_unverified(const gpu::VgpuConfig& config, std::span<const GpuMemoryRow> rows);

// The GPU choice kept when the primary GPU (and, for "hybrid", another GPU with 2048 MiB
// free) is thermally fit for `limit_c`; otherwise the CPU choice, "gtx-ram" only when a GTX
// 1650 with 2048 MiB free is thermally fit, else "cpu-ram". A choice other than "single" or
// "hybrid" comes back unchanged. Pure.
std::string confirm_auto_gpu_mode(std::string_view gpu_choice, std::span<const GpuMemoryRow> rows,
                                  std::span<const GpuThermalRow> thermal, std::uint32_t limit_c,
                                  std::string_view cpu_choice);

// What the load knows when it chooses the GPU mode of a launch.
struct EffectiveGpuModeInputs {
  std::uint8_t launch_mode_override = 0;  // 0 none, 2 CPU + RAM, other values a derated GPU
  gpu::VgpuConfig config;
  // The auto choices (GPU, CPU) from the benchmark samples; none when their lock failed,
  // which counts as ("single", "cpu-ram").
  std::optional<std::pair<std::string, std::string>> auto_choices;
  std::span<const GpuMemoryRow> rows;      // empty when the memory query failed
  std::span<const GpuThermalRow> thermal;  // empty when the telemetry query failed
  bool cool_split_at_start = false;        // coolSplitActive when the load began
};

struct EffectiveGpuMode {
  std::string mode;             // "single", "hybrid", "gtx-ram", "cpu-ram", or the configured mode
  bool set_cool_split = false;  // the load sets coolSplitActive and runs the GPU choice cooler
};

// The mode of one launch: an override first, then "auto" resolved from the measurements, the
// P100 cooling setting and the temperatures (limit warningC with thermal protection on, else
// criticalC); any other configured mode unchanged. Pure.
EffectiveGpuMode choose_effective_gpu_mode(const EffectiveGpuModeInputs& inputs);

}  // namespace vellumo::engine
