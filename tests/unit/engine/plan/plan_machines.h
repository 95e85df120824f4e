#pragma once
// The machines the launch plan tests plan for.
#include "core/hardware_info.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

// A workstation with a 16 GB Tesla P100 of which 15 GB are free, 64 GiB of RAM (48 available)
// and an 8-core, 16-thread processor.
inline core::HardwareInfo p100_workstation() {
  return {.ram_total_bytes = 64 * kGiB,
          .ram_available_bytes = 48 * kGiB,
          .gpu_name = "Tesla P100-PCIE-16GB",
          .vram_total_bytes = 16 * kGiB,
          .vram_free_bytes = 15 * kGiB,
          .logical_cpus = 16,
          .physical_cpus = 8,
          .backend = "CUDA 12.4"};
}

// The "single" launch profile on that workstation's P100 ("GPU-p100", 15884 MiB free).
inline gpu::GpuProfile p100_single_profile() {
  return resolve_gpu_launch_profile(
             "single", std::vector{GpuMemoryRow{"GPU-p100", "Tesla P100-PCIE-16GB", 16384, 15884}})
      .value();
}

}  // namespace vellumo::engine
