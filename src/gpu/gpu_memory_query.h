#pragma once
// The GPUs' memory list and the availability probe, from nvidia-smi.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::gpu {

// One row of the memory query.
struct GpuMemoryRow {
  std::string uuid;  // begins "GPU-"
  std::string name;
  std::uint64_t memory_total_mib = 0;
  std::uint64_t memory_free_mib = 0;

  bool operator==(const GpuMemoryRow&) const = default;
};

// The lines of `bytes` with exactly 4 fields, a GPU identifier first and both numbers decimal
// (64-bit), in order; every other line is skipped. Pure.
std::vector<GpuMemoryRow> parse_gpu_memory_rows(std::string_view bytes);

// The memory list. Errors: "Unable to query NVIDIA GPU memory" (not on PATH, not started, or
// still running after timing.gpu_query_deadline: killed and reaped), "NVIDIA GPU inventory
// query failed" (a non-zero exit code). The deadline keeps a hung driver from freezing the
// window's command thread or a load. Blocks; callers on the async run time run it on the
// blocking pool. Any thread.
Result<std::vector<GpuMemoryRow>> query_gpu_memory(const Timing& timing = {});

// Whether "nvidia-smi -L" started and exited with code 0 within timing.gpu_query_deadline.
// Blocks like query_gpu_memory(). Any thread.
bool nvidia_smi_available(const Timing& timing = {});

}  // namespace vellumo::gpu
