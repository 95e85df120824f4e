#pragma once
// The machine's resources judged against the Moktal pilot's floors, for information only: the
// report never allows an activation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/moktal/moktal_resources_probe.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::engines {

// The answer of inspect_moktal_resources. JSON keys, in this order, every one always present:
// "freeRamBytes", "freeVramBytes", "temperatureC", "freeDiskBytes" (each a number or null),
// "nvme", "queueIdle", "blockers", "activationAllowed" (false), "advisoryOnly" (true).
struct MoktalResourcesReport {
  std::optional<std::uint64_t> free_ram_bytes;   // none when the inventory read 0
  std::optional<std::uint64_t> free_vram_bytes;  // of the selected GPU
  std::optional<std::uint32_t> temperature_c;    // of the selected GPU
  std::optional<std::uint64_t> free_disk_bytes;
  bool nvme = false;
  bool queue_idle = false;
  std::vector<std::string> blockers;  // catalog::list_moktal_pilot_blockers' order

  bool operator==(const MoktalResourcesReport&) const = default;
};

nlohmann::ordered_json moktal_resources_report_json(const MoktalResourcesReport& report);

// The pilot's GPU: the one row whose name contains "Tesla P100"; none when no row or more than
// one does. Pure.
const gpu::GpuTelemetry* select_pilot_gpu(const std::vector<gpu::GpuTelemetry>& gpus);

// The report of `resources` with the queue's idleness; `probe_in_time` tells whether the probe
// finished within the freshness limit. The readings count as fresh only when free RAM, free
// VRAM and the temperature are all known and the probe was in time. Hashes and the runtime
// count as unverified, the smoke's disk residency as met. Pure.
MoktalResourcesReport judge_moktal_resources(const MoktalResources& resources, bool queue_idle,
                                             bool probe_in_time);

}  // namespace vellumo::engines
