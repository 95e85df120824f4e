#pragma once
// The machines the launch plan tests plan for.
#include "core/hardware_info.h"
#include "engine/plan_units.h"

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

}  // namespace vellumo::engine
