#pragma once
// HardwareInfo, the answer of get_hardware_info: the machine's memory, GPU and processors.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// JSON keys are noted, in this order.
struct HardwareInfo {
  std::uint64_t ram_total_bytes = 0;      // "ramTotalBytes"
  std::uint64_t ram_available_bytes = 0;  // "ramAvailableBytes"
  std::string gpu_name;                   // "gpuName"
  std::string selected_cuda_uuid;         // "selectedCudaUuid"
  std::uint64_t vram_total_bytes = 0;     // "vramTotalBytes"
  std::uint64_t vram_used_bytes = 0;      // "vramUsedBytes"
  std::uint64_t vram_free_bytes = 0;      // "vramFreeBytes"
  std::uint64_t logical_cpus = 0;         // "logicalCpus"
  std::uint64_t physical_cpus = 0;        // "physicalCpus"
  std::string backend;                    // "backend"

  bool operator==(const HardwareInfo&) const = default;
};

nlohmann::ordered_json hardware_info_json(const HardwareInfo& info);

}  // namespace vellumo::core
