/*
 * Builds the hardware inventory in layers: processor defaults first, then memory and core figures
 * from the platform, then the chosen GPU from nvidia-smi. The layers write into the same
 * HardwareInfo, so a source that fails leaves the earlier values in place. The order matters,
 * because the core count is checked against the logical count set by the defaults.
 */
#include "gpu/hardware_inventory.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/utf8.h"
#include "gpu/nvidia_smi.h"
#include "gpu/smi_text.h"
#include "platform/hardware_queries.h"
#include "platform/machine.h"

namespace vellumo::gpu {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t times_or_max(std::uint64_t value, std::uint64_t factor) {
  // Dividing first avoids the overflow the product could have: with factor 1024, a value of 2^54
  // gives the maximum instead of wrapping to 0. The factor must not be 0.
  return value > kMax / factor ? kMax : value * factor;
}

std::uint64_t kib_to_bytes(std::string_view field) {
  return times_or_max(smi_u64(field).value_or(0), 1024);
}

std::optional<InventoryGpu> inventory_candidate(std::string_view line) {
  const auto f = smi_fields(line);
  if (f.size() != 5 || !is_gpu_uuid_field(f[0])) {
    return std::nullopt;
  }
  const auto total = smi_u64(f[2]);
  const auto used = smi_u64(f[3]);
  const auto free = smi_u64(f[4]);
  // All three figures are required, since a missing one stored as 0 would look like a real
  // reading.
  if (!total || !used || !free) {
    return std::nullopt;
  }
  return InventoryGpu{.uuid = std::string(f[0]),
                      .name = std::string(f[1]),
                      .total_mib = *total,
                      .used_mib = *used,
                      .free_mib = *free};
}

}  // namespace

core::HardwareInfo default_hardware_info(const platform::ProcessorCounts& processors) {
  core::HardwareInfo info;
  info.logical_cpus = std::max<std::uint64_t>(processors.logical, 1);
  // The logical count is raised to 1 first, so clamp gets a valid range; 16 physical with 8
  // logical becomes 8.
  info.physical_cpus = std::clamp<std::uint64_t>(processors.physical, 1, info.logical_cpus);
  info.backend = "CPU";
  return info;
}

void apply_memory_and_cores_answer(std::string_view answer, core::HardwareInfo& info) {
  for (const auto& line : smi_output_lines(answer)) {
    if (trim_unicode_whitespace(line).empty()) {
      continue;
    }
    const auto f = smi_fields(line);
    info.ram_total_bytes = kib_to_bytes(f[0]);
    if (f.size() >= 2) {
      info.ram_available_bytes = kib_to_bytes(f[1]);
    }
    if (f.size() >= 3) {
      const auto cores = smi_u64(f[2]);
      // With 8 logical processors, an answer of 0 or 16 is ignored and the earlier count stays.
      if (cores && *cores >= 1 && *cores <= info.logical_cpus) {
        info.physical_cpus = *cores;
      }
    }
    return;
  }
}

std::optional<InventoryGpu> choose_inventory_gpu(std::string_view output) {
  std::optional<InventoryGpu> chosen;
  for (const auto& line : smi_output_lines(output)) {
    auto candidate = inventory_candidate(line);
    // Pairs compare total first, then free: (24576, 22000) beats (24576, 20000), and >= lets a
    // later equal line win.
    if (candidate && (!chosen || std::tie(candidate->total_mib, candidate->free_mib) >=
                                     std::tie(chosen->total_mib, chosen->free_mib))) {
      chosen = std::move(candidate);
    }
  }
  return chosen;
}

void apply_inventory_gpu(const InventoryGpu& gpu, core::HardwareInfo& info) {
  constexpr std::uint64_t kMib = 1048576;
  info.gpu_name = gpu.name;
  info.selected_cuda_uuid = gpu.uuid;
  info.vram_total_bytes = times_or_max(gpu.total_mib, kMib);
  info.vram_used_bytes = times_or_max(gpu.used_mib, kMib);
  info.vram_free_bytes = times_or_max(gpu.free_mib, kMib);
  info.backend = "CUDA + CPU";
}

core::HardwareInfo query_gpu_inventory(const Timing& timing) {
  auto info = default_hardware_info(platform::processor_counts());
  if (const auto answer = platform::memory_and_cores_answer()) {
    apply_memory_and_cores_answer(*answer, info);
  }
  const auto smi = run_nvidia_smi(
      {"--query-gpu=uuid,name,memory.total,memory.used,memory.free",
       "--format=csv,noheader,nounits"},
      timing.gpu_query_deadline);
  if (smi && smi->exit_code == 0) {
    if (const auto gpu = choose_inventory_gpu(smi->output)) {
      apply_inventory_gpu(*gpu, info);
    }
  }
  // Also reached when the chosen GPU reported an empty name; only the name is then replaced, not
  // the uuid or memory.
  if (info.gpu_name.empty()) {
    if (const auto name = platform::video_controller_name_answer()) {
      info.gpu_name = std::string(trim_unicode_whitespace(lossy_utf8(*name)));
    }
  }
  return info;
}

}  // namespace vellumo::gpu
