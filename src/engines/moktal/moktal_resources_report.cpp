/*
 * Turns raw readings into a report with its blockers, then into JSON. A value that could not be
 * read stays an empty optional all the way through and ends as null.
 */
#include "engines/moktal/moktal_resources_report.h"

#include "base/saturating.h"
#include "catalog/moktal/moktal_artifacts.h"

namespace vellumo::engines {

namespace {

constexpr std::uint64_t kBytesPerMib = 1048576;

template <class T>
nlohmann::ordered_json number_or_null(const std::optional<T>& value) {
  // Tests presence, not value: a reading of 0 is written as 0.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json moktal_resources_report_json(const MoktalResourcesReport& report) {
  return {{"freeRamBytes", number_or_null(report.free_ram_bytes)},
          {"freeVramBytes", number_or_null(report.free_vram_bytes)},
          {"temperatureC", number_or_null(report.temperature_c)},
          {"freeDiskBytes", number_or_null(report.free_disk_bytes)},
          {"nvme", report.nvme},
          {"queueIdle", report.queue_idle},
          {"blockers", report.blockers},
          {"activationAllowed", false},
          {"advisoryOnly", true}};
}

// The returned pointer refers into `gpus`, so it is valid only while that vector is unchanged.
const gpu::GpuTelemetry* select_pilot_gpu(const std::vector<gpu::GpuTelemetry>& gpus) {
  const gpu::GpuTelemetry* selected = nullptr;
  for (const auto& row : gpus) {
    if (row.name.find("Tesla P100") == std::string::npos) {
      continue;
    }
    // A second match makes the choice ambiguous, so neither card is used and free VRAM and
    // temperature both stay unknown.
    if (selected) {
      return nullptr;
    }
    selected = &row;
  }
  return selected;
}

MoktalResourcesReport judge_moktal_resources(const MoktalResources& resources, bool queue_idle,
                                             bool probe_in_time) {
  MoktalResourcesReport report{.free_disk_bytes = resources.free_disk_bytes,
                               .nvme = resources.nvme,
                               .queue_idle = queue_idle};
  // Zero counts as "not read", so it becomes unknown instead of no free memory.
  if (resources.hardware.ram_available_bytes != 0) {
    report.free_ram_bytes = resources.hardware.ram_available_bytes;
  }
  if (const auto* gpu = select_pilot_gpu(resources.gpus)) {
    if (gpu->memory_free_mib) {
      // 16000 MiB becomes 16777216000 bytes; a product too large for the type stops at its maximum
      // instead of wrapping to a small number.
      report.free_vram_bytes = saturating_multiply(*gpu->memory_free_mib, kBytesPerMib);
    }
    report.temperature_c = gpu->temp_c;
  }
  // Free disk space is not part of this test; its own optional tells the blocker list whether it
  // is known.
  const bool readings_known =
      report.free_ram_bytes && report.free_vram_bytes && report.temperature_c;
  // No files are checked here, so the hash and runtime flags are passed as false whatever the
  // downloads inspection found.
  report.blockers = catalog::list_moktal_pilot_blockers({
      .free_ram_bytes = report.free_ram_bytes,
      .free_vram_bytes = report.free_vram_bytes,
      .free_disk_bytes = report.free_disk_bytes,
      .gpu_temperature_c = report.temperature_c,
      .telemetry_fresh = readings_known && probe_in_time,
      .inference_queue_idle = queue_idle,
      .model_hashes_verified = false,
      .runtime_verified = false,
      .initial_smoke_residency_met = true,
      .nvme_confirmed = resources.nvme,
  });
  return report;
}

}  // namespace vellumo::engines
