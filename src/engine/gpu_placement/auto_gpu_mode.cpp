/*
 * Turns GPU mode "auto" into a concrete mode in two stages. Benchmark samples first give a GPU
 * choice and a CPU choice, each by testing a challenger against a baseline.
 * choose_effective_gpu_mode then weighs that pair against the override, the configured mode, P100
 * cooling and the temperatures. Memory rows and thermal rows are separate lists joined by UUID. No
 * state is kept here: a new cool split is only reported back as a flag.
 */
#include "engine/gpu_placement/auto_gpu_mode.h"

#include <algorithm>

#include "gpu/benchmark_summary.h"

namespace vellumo::engine {

namespace {

constexpr std::uint64_t kMinSamples = 3;
constexpr std::uint64_t kFitGpuFreeMib = 2048;
constexpr std::uint8_t kOverrideCpuRam = 2;
constexpr std::uint32_t kCoolSplitMaxTempC = 80;

// Whether `candidate` beats `baseline` for this model and context by the given margins.
bool measured_faster(std::span<const gpu::BenchmarkSample> samples, std::string_view model,
                     std::uint32_t context, std::string_view baseline, std::string_view candidate,
                     double generation_gain) {
  const auto base = gpu::summarize_profile_benchmarks(samples, model, context, baseline);
  const auto other = gpu::summarize_profile_benchmarks(samples, model, context, candidate);
  // Missing summaries and thin samples both count as "not faster", so the baseline wins by
  // default. With a gain of 1.05 and a baseline of 20 generation and 400 prompt tokens per second,
  // the candidate must exceed 21 and reach at least 340.
  return base && other && base->samples >= kMinSamples && other->samples >= kMinSamples &&
         other->generation_tps > generation_gain * base->generation_tps &&
         other->prompt_tps >= 0.85 * base->prompt_tps;
}

// The result points into `thermal`, so it lives only as long as the caller's rows. Null means no
// row for that UUID, which both callers treat as unfit.
const GpuThermalRow* thermal_row_of(std::span<const GpuThermalRow> thermal, std::string_view uuid) {
  for (const auto& row : thermal) {
    if (row.uuid == uuid) {
      return &row;
    }
  }
  return nullptr;
}

// Some GPU accepted by `wanted` with 2048 MiB free has a thermally fit row.
template <class Wanted>
bool some_fit_gpu(std::span<const GpuMemoryRow> rows, std::span<const GpuThermalRow> thermal,
                  std::uint32_t limit_c, Wanted wanted) {
  for (const auto& row : rows) {
    if (!wanted(row) || row.memory_free_mib < kFitGpuFreeMib) {
      continue;
    }
    const auto* fit = thermal_row_of(thermal, row.uuid);
    if (fit != nullptr && thermally_fit(*fit, limit_c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<GpuThermalRow> thermal_rows(std::span<const gpu::GpuTelemetry> telemetry) {
  std::vector<GpuThermalRow> rows;
  rows.reserve(telemetry.size());
  for (const auto& gpu : telemetry) {
    rows.push_back({gpu.uuid, gpu.temp_c, gpu.thermal_throttled});
  }
  return rows;
}

bool thermally_fit(const GpuThermalRow& row, std::uint32_t limit_c) {
  // The limit is exclusive: with 80, a GPU at 79 passes and one at 80 does not. An unknown
  // temperature fails too.
  return row.temp_c && *row.temp_c < limit_c && !row.thermal_throttled;
}

std::string resolve_auto_gpu_mode(std::span<const gpu::BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context) {
  return measured_faster(samples, model, context, "single", "hybrid", 1.05) ? "hybrid" : "single";
}

std::string resolve_auto_cpu_mode(std::span<const gpu::BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context) {
  return measured_faster(samples, model, context, "cpu-ram", "gtx-ram", 1.08) ? "gtx-ram"
                                                                              : "cpu-ram";
}

bool p100_cooling_unverified(const gpu::VgpuConfig& config, std::span<const GpuMemoryRow> rows) {
  if (config.p100_cooling_verified) {
    return false;
  }
  for (const auto& row : rows) {
    if (row.name.find("Tesla P100") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string confirm_auto_gpu_mode(std::string_view gpu_choice, std::span<const GpuMemoryRow> rows,
                                  std::span<const GpuThermalRow> thermal, std::uint32_t limit_c,
                                  std::string_view cpu_choice) {
  if (gpu_choice != "single" && gpu_choice != "hybrid") {
    return std::string(gpu_choice);
  }
  // Primary means largest total memory, whatever its temperature; heat is judged only afterwards.
  const auto primary = primary_gpu(rows);
  if (!primary) {
    return "cpu-ram";
  }
  const auto* primary_thermal = thermal_row_of(thermal, primary->uuid);
  if (primary_thermal != nullptr && thermally_fit(*primary_thermal, limit_c)) {
    if (gpu_choice == "single") {
      return "single";
    }
    // A hot or nearly full second GPU costs only the split: "hybrid" drops to "single", not to a
    // CPU mode, because the primary is already known to be fit.
    const bool other_fit = some_fit_gpu(
        rows, thermal, limit_c, [&](const GpuMemoryRow& row) { return row.uuid != primary->uuid; });
    return other_fit ? "hybrid" : "single";
  }
  const bool gtx_fit = some_fit_gpu(rows, thermal, limit_c, [](const GpuMemoryRow& row) {
    return row.name.find("GTX 1650") != std::string::npos;
  });
  return cpu_choice == "gtx-ram" && gtx_fit ? "gtx-ram" : "cpu-ram";
}

EffectiveGpuMode choose_effective_gpu_mode(const EffectiveGpuModeInputs& in) {
  // An override skips the cooling and temperature checks below. Override 1 with configured mode
  // "auto" gives "single", since only a configured "hybrid" is kept.
  if (in.launch_mode_override != 0) {
    if (in.launch_mode_override == kOverrideCpuRam) {
      return {"cpu-ram"};
    }
    return {in.config.mode == "hybrid" ? "hybrid" : "single"};
  }
  if (in.config.mode != "auto") {
    return {in.config.mode};
  }
  const auto [gpu_choice, cpu_choice] =
      in.auto_choices.value_or(std::pair<std::string, std::string>{"single", "cpu-ram"});
  if (p100_cooling_unverified(in.config, in.rows)) {
    return {"cpu-ram"};
  }
  // Tested after the cooling setting, so an unverified P100 still ends at "cpu-ram". With the
  // split already active, the temperatures are not weighed again and the flag is not raised a
  // second time.
  if (in.cool_split_at_start) {
    return {gpu_choice};
  }
  const std::uint32_t limit =
      in.config.thermal_protection ? in.config.warning_c : in.config.critical_c;
  auto confirmed = confirm_auto_gpu_mode(gpu_choice, in.rows, in.thermal, limit, cpu_choice);
  const bool gpu_choice_is_gpu = gpu_choice == "single" || gpu_choice == "hybrid";
  const bool all_cool =
      std::all_of(in.thermal.begin(), in.thermal.end(),
                  [](const GpuThermalRow& row) { return thermally_fit(row, kCoolSplitMaxTempC); });
  // Only a "cpu-ram" result is reconsidered; "gtx-ram" stands. With a limit of 75, a primary at 78
  // is refused above, but if each row is below 80 the GPU choice returns with the cool split set.
  if (confirmed == "cpu-ram" && gpu_choice_is_gpu && all_cool) {
    return {gpu_choice, true};
  }
  return {std::move(confirmed)};
}

}  // namespace vellumo::engine
