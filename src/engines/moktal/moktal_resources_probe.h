#pragma once
// What the machine offers a Moktal pilot: the free space and bus type of the drive of the
// staged Moktal folder, the hardware inventory and the GPUs' sensor rows.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/timing.h"
#include "core/hardware_info.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::engines {

struct MoktalResources {
  // Bytes free for this user on the drive of the folder; none when the query failed.
  std::optional<std::uint64_t> free_disk_bytes;
  core::HardwareInfo hardware;          // of it the inspection reads ram_available_bytes
  std::vector<gpu::GpuTelemetry> gpus;  // empty when the sensor query failed
  bool nvme = false;                    // the drive's bus type reads "NVMe" (any letter case)
};

// The probe of the inspection; the real one is probe_moktal_resources() on the installed
// models root, tests give their own. Blocking; called on the blocking pool.
using MoktalResourcesProbe = std::function<MoktalResources()>;

// The resources as seen from `models_root`: its drive's free space (platform::disk_free_bytes),
// query_gpu_inventory(), query_gpu_telemetry() and the drive's bus type
// (platform::drive_bus_type_answer, trimmed). Never fails: what cannot be read stays unknown,
// empty or false. Blocks for seconds (nvidia-smi and, on Windows, PowerShell): call it on the
// blocking pool. Any thread.
MoktalResources probe_moktal_resources(const std::filesystem::path& models_root,
                                       const Timing& timing = {});

// probe_moktal_resources() on the models root of engine-install.json (or its default). Blocking.
MoktalResources probe_installed_moktal_resources();

}  // namespace vellumo::engines
