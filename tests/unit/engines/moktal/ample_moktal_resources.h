#pragma once
// Readings of the Moktal resource probe that pass every pilot floor, for the tests of the
// report and of the inspection to take away from.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/moktal/moktal_resources_probe.h"

namespace vellumo::testing {

// 16 GiB of free RAM; a GTX 1650 and then a Tesla P100 with 14000 MiB free at 60 °C; 100 GiB
// of free disk on NVMe.
inline engines::MoktalResources ample_moktal_resources() {
  engines::MoktalResources resources{.free_disk_bytes = std::uint64_t{100} << 30, .nvme = true};
  resources.hardware.ram_available_bytes = std::uint64_t{16} << 30;
  resources.gpus = {
      {.uuid = "GPU-gtx", .name = "NVIDIA GeForce GTX 1650", .temp_c = 50, .memory_free_mib = 3796},
      {.uuid = "GPU-p100", .name = "Tesla P100-PCIE-16GB", .temp_c = 60, .memory_free_mib = 14000},
  };
  return resources;
}

// The blockers of every report: the hashes and the runtime are never verified.
inline const std::vector<std::string> kAlwaysBlocked = {"model_hashes_unverified",
                                                        "runtime_unverified"};

}  // namespace vellumo::testing
