#pragma once
// The hardware inventory: the machine's memory, processors and main NVIDIA GPU.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/timing.h"
#include "core/hardware_info.h"
#include "platform/machine.h"

namespace vellumo::gpu {

// One candidate GPU of the inventory query (memory in MiB).
struct InventoryGpu {
  std::string uuid;
  std::string name;
  std::uint64_t total_mib = 0;
  std::uint64_t used_mib = 0;
  std::uint64_t free_mib = 0;

  bool operator==(const InventoryGpu&) const = default;
};

// What an inventory starts from: the processor counts (each at least 1, physical at most
// logical), no GPU, backend "CPU".
core::HardwareInfo default_hardware_info(const platform::ProcessorCounts& processors);

// Reads the memory-and-cores answer (platform/hardware_queries.h) into `info`: the first line
// that is not blank, fields split at commas and trimmed; field 1 and 2 (KiB) become the total
// and available bytes (not a decimal: 0; an overflow: the largest value), field 3 the physical
// cores only when it lies in 1..info.logical_cpus. Missing fields leave `info` as it is. Pure.
void apply_memory_and_cores_answer(std::string_view answer, core::HardwareInfo& info);

// The GPU of the inventory query's output: among the lines of exactly 5 fields with a GPU
// identifier first and three decimal MiB values, the one with the largest (total, free) pair;
// the last one on a tie. None without a candidate. Pure.
std::optional<InventoryGpu> choose_inventory_gpu(std::string_view output);

// Puts `gpu` into `info`: its name and uuid, its memory in bytes (the largest value when the
// MiB value does not fit) and backend "CUDA + CPU". Pure.
void apply_inventory_gpu(const InventoryGpu& gpu, core::HardwareInfo& info);

// The inventory: the platform's processor counts (platform/machine.h: the processors this
// process may run on), its memory-and-cores answer, nvidia-smi's memory list (within
// timing.gpu_query_deadline; a failure or a non-zero exit code means no GPU), and without a
// GPU name the video controller's name, trimmed. Never fails: what cannot be read keeps its
// default. Blocks (the Windows queries take seconds): call it on the blocking pool.
core::HardwareInfo query_gpu_inventory(const Timing& timing = {});

}  // namespace vellumo::gpu
