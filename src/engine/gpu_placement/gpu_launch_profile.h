#pragma once
// The GPUs of one engine launch: a concrete GPU mode and the machine's NVIDIA GPUs become a
// GpuProfile, and the small questions other steps ask about a profile.
//
// Name tests here are case-sensitive substring tests.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/gpu_profile.h"
#include "gpu/gpu_memory_query.h"

namespace vellumo::engine {

// One GPU of the memory query.
using GpuMemoryRow = gpu::GpuMemoryRow;

// The row with the greatest (total, free) memory, the later row on a tie; none for no rows.
std::optional<GpuMemoryRow> primary_gpu(std::span<const GpuMemoryRow> rows);

// The profile of GPU mode `mode` ("cpu-ram", "gtx-ram", "single" or "hybrid") on `rows`.
// Errors: "GTX 1650 was not detected; choose CPU + RAM instead", "GTX 1650 needs at least 2048
// MiB free VRAM; choose CPU + RAM instead", "No NVIDIA CUDA GPUs found" (any mode but those two
// without rows), "Hybrid requires a second GPU with at least 1.5 GiB free VRAM", "Primary GPU
// has insufficient free VRAM for a safe hybrid launch", "Hybrid GPU memory headroom is too low;
// use Single GPU (P100)", and "Unknown resolved GPU launch profile" for any other mode. Pure.
Result<gpu::GpuProfile> resolve_gpu_launch_profile(std::string_view mode,
                                                   std::span<const GpuMemoryRow> rows);

// True for no profile or a profile other than "hybrid".
bool profile_not_hybrid(const std::optional<gpu::GpuProfile>& profile);
bool profile_is_hybrid(const std::optional<gpu::GpuProfile>& profile);
bool profile_is_cpu_ram(const std::optional<gpu::GpuProfile>& profile);

// The profile when it is "single" with exactly one UUID; none otherwise.
std::optional<gpu::GpuProfile> single_gpu_profile(const std::optional<gpu::GpuProfile>& profile);

// Exactly two device names, the first containing "Tesla P100", the second "GTX 1650".
bool is_p100_gtx1650_pair(const std::optional<gpu::GpuProfile>& profile);

// The largest free MiB among rows whose name contains "GTX 1650"; none without such a row.
std::optional<std::uint64_t> max_gtx1650_free_vram(std::span<const GpuMemoryRow> rows);

}  // namespace vellumo::engine
