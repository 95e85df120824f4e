/*
 * Gathers the readings one after another on the calling thread. A reading that fails leaves its
 * own field unknown and does not stop the later ones.
 */
#include "engines/moktal/moktal_resources_probe.h"

#include <string_view>

#include "base/utf8.h"
#include "core/ascii_case.h"
#include "engines/moktal/moktal_install_dirs.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/hardware_inventory.h"
#include "platform/hardware_queries.h"
#include "platform/machine.h"

namespace vellumo::engines {

namespace {

// An unreadable bus type gives the same false as a different bus. Trimming lets an answer such as
// " NVMe " match.
bool on_nvme(const std::filesystem::path& folder) {
  const auto bus = platform::drive_bus_type_answer(folder);
  return bus && core::equals_ignoring_ascii_case(trim_unicode_whitespace(*bus), "nvme");
}

}  // namespace

MoktalResources probe_moktal_resources(const std::filesystem::path& models_root,
                                       const Timing& timing) {
  MoktalResources resources;
  // Left unset on failure, so an unknown amount stays distinct from a full drive's 0 bytes.
  if (const auto free = platform::disk_free_bytes(models_root)) {
    resources.free_disk_bytes = *free;
  }
  resources.hardware = gpu::query_gpu_inventory(timing);
  resources.gpus = gpu::query_gpu_telemetry(timing).value_or(std::vector<gpu::GpuTelemetry>{});
  resources.nvme = on_nvme(models_root);
  return resources;
}

MoktalResources probe_installed_moktal_resources() {
  return probe_moktal_resources(load_moktal_install_dirs().models_root);
}

}  // namespace vellumo::engines
