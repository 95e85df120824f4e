/*
 * Picks a concrete mode in two steps: benchmark means give a preferred GPU mode and a preferred
 * CPU mode, and confirm_auto_gpu_mode() then holds them against memory and temperatures. The
 * confirmation can lower "hybrid" to "single", or either of them to a CPU mode, but never raises a
 * preference. Missing benchmarks or temperatures count against the more demanding option. No state
 * is kept between calls.
 */
#include "gpu/auto_gpu_mode.h"

#include <algorithm>
#include <tuple>

#include "gpu/benchmark_summary.h"

namespace vellumo::gpu {

namespace {

constexpr std::uint64_t kMinSamples = 3;
// Prompt reading may be up to 15 % slower in exchange for faster generation.
constexpr double kMinPromptShare = 0.85;
constexpr double kHybridGenerationGain = 1.05;
constexpr double kGtxGenerationGain = 1.08;
// Asked of the second GPU for "hybrid" and of the GTX 1650 for "gtx-ram", but not of the primary
// GPU.
constexpr std::uint64_t kSecondGpuFreeMib = 2048;

// Whether `faster` beats `base` for the model by more than `gain` in generation while keeping
// kMinPromptShare of its prompt rate, both measured at least kMinSamples times.
bool beats(std::span<const BenchmarkSample> samples, std::string_view model,
           std::uint32_t context, std::string_view base, std::string_view faster, double gain) {
  const auto b = summarize_profile_benchmarks(samples, model, context, base);
  const auto f = summarize_profile_benchmarks(samples, model, context, faster);
  // Generation must be strictly above its bound, while the prompt rate may equal its own. With
  // base rates of 20 for generation and 400 for prompts and a gain of 1.05, the faster mode needs
  // more than 21 and at least 340.
  return b && f && b->samples >= kMinSamples && f->samples >= kMinSamples &&
         f->generation_tps > gain * b->generation_tps &&
         f->prompt_tps >= kMinPromptShare * b->prompt_tps;
}

bool thermally_fit(std::span<const GpuThermalRow> thermal, std::string_view uuid,
                   std::uint32_t limit_c) {
  const auto row = std::ranges::find(thermal, uuid, &GpuThermalRow::uuid);
  // A GPU without a thermal row or without a temperature is unfit, and so is one exactly at the
  // limit.
  return row != thermal.end() && row->temp_c && *row->temp_c < limit_c && !row->thermal_throttled;
}

// `memory` must not be empty, since front() is read unchecked. Free memory decides only between
// equal totals: 16384 MiB total with 1000 free beats 8192 total with 8000 free.
const GpuMemoryRow& primary_gpu(std::span<const GpuMemoryRow> memory) {
  const GpuMemoryRow* primary = &memory.front();
  for (const auto& row : memory) {
    if (std::tie(row.memory_total_mib, row.memory_free_mib) >=
        std::tie(primary->memory_total_mib, primary->memory_free_mib)) {
      primary = &row;
    }
  }
  return *primary;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::vector<GpuThermalRow> gpu_thermal_rows(std::span<const GpuTelemetry> rows) {
  std::vector<GpuThermalRow> thermal;
  thermal.reserve(rows.size());
  for (const auto& row : rows) {
    thermal.push_back(GpuThermalRow{
        .uuid = row.uuid, .temp_c = row.temp_c, .thermal_throttled = row.thermal_throttled});
  }
  return thermal;
}

std::string resolve_auto_gpu_mode(std::span<const BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context) {
  return beats(samples, model, context, "single", "hybrid", kHybridGenerationGain) ? "hybrid"
                                                                                   : "single";
}

std::string resolve_auto_cpu_mode(std::span<const BenchmarkSample> samples,
                                  std::string_view model, std::uint32_t context) {
  return beats(samples, model, context, "cpu-ram", "gtx-ram", kGtxGenerationGain) ? "gtx-ram"
                                                                                  : "cpu-ram";
}

bool p100_cooling_unverified(const VgpuConfig& config, std::span<const GpuMemoryRow> memory) {
  return !config.p100_cooling_verified &&
         std::ranges::any_of(memory, [](const GpuMemoryRow& row) {
           return contains(row.name, "Tesla P100");
         });
}

std::string confirm_auto_gpu_mode(std::string_view gpu_choice, std::span<const GpuMemoryRow> memory,
                                  std::span<const GpuThermalRow> thermal, std::uint32_t limit_c,
                                  std::string_view cpu_choice) {
  // Comes before the empty-memory check, so such a choice is returned even when no GPU is listed.
  if (gpu_choice != "single" && gpu_choice != "hybrid") {
    return std::string(gpu_choice);
  }
  if (memory.empty()) {
    return "cpu-ram";
  }
  const GpuMemoryRow& primary = primary_gpu(memory);
  const auto cool_with_room = [&](const GpuMemoryRow& row) {
    return row.memory_free_mib >= kSecondGpuFreeMib && thermally_fit(thermal, row.uuid, limit_c);
  };
  if (thermally_fit(thermal, primary.uuid, limit_c)) {
    // The primary GPU is left out by its UUID; otherwise one cool card with enough free memory
    // would count as its own second GPU.
    const bool second_gpu = std::ranges::any_of(memory, [&](const GpuMemoryRow& row) {
      return row.uuid != primary.uuid && cool_with_room(row);
    });
    return gpu_choice == "hybrid" && second_gpu ? "hybrid" : "single";
  }
  // Reached only when the primary GPU is unfit. If that card is itself a GTX 1650 it cannot
  // qualify here, because cool_with_room() repeats the thermal test.
  const bool cool_gtx = std::ranges::any_of(memory, [&](const GpuMemoryRow& row) {
    return contains(row.name, "GTX 1650") && cool_with_room(row);
  });
  return cpu_choice == "gtx-ram" && cool_gtx ? "gtx-ram" : "cpu-ram";
}

}  // namespace vellumo::gpu
