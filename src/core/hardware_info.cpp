/*
 * Writes a HardwareInfo as JSON with camelCase keys; ordered_json keeps insertion order, so the
 * order of the assignments is the key order of the output. Zeros and empty strings are written as
 * they are, not as null.
 */
#include "core/hardware_info.h"

namespace vellumo::core {

nlohmann::ordered_json hardware_info_json(const HardwareInfo& info) {
  nlohmann::ordered_json json;
  json["ramTotalBytes"] = info.ram_total_bytes;
  json["ramAvailableBytes"] = info.ram_available_bytes;
  json["gpuName"] = info.gpu_name;
  json["selectedCudaUuid"] = info.selected_cuda_uuid;
  json["vramTotalBytes"] = info.vram_total_bytes;
  json["vramUsedBytes"] = info.vram_used_bytes;
  json["vramFreeBytes"] = info.vram_free_bytes;
  json["logicalCpus"] = info.logical_cpus;
  json["physicalCpus"] = info.physical_cpus;
  json["backend"] = info.backend;
  return json;
}

}  // namespace vellumo::core
