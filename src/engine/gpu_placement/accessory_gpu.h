#pragma once
// A GTX 1650 beside a single P100 as the device of an accessory: the vision projector or an
// MTP draft sidecar.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/records/gpu_profile.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::engine {

// (primary UUID, secondary UUID).
using AccessoryGpuPair = std::pair<std::string, std::string>;

// The first row other than `primary_uuid` whose lower-cased name contains "gtx 1650", with
// known free memory of at least `need_mib`, not throttled, at a known temperature below 75 °C.
const gpu::GpuTelemetry* find_secondary_gtx1650(std::span<const gpu::GpuTelemetry> telemetry,
                                                std::string_view primary_uuid,
                                                std::uint64_t need_mib);

// For a "single" profile with one UUID whose telemetry names a P100: the pair with the first
// GTX 1650 that has max(⌈bytes / 1 MiB⌉, 1432) + 768 MiB free. None otherwise. Pure.
std::optional<AccessoryGpuPair> pick_accessory_gpu_pair(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::uint64_t accessory_bytes);

// The MTP sidecar's pick: 2632 MiB, and the secondary at a known temperature below 65 °C.
std::optional<AccessoryGpuPair> pick_accessory_gpu_pair_cool(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry);

// The cool pick, only when its secondary is `reserved_uuid`.
std::optional<AccessoryGpuPair> confirm_accessory_gpu_pair(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::string_view reserved_uuid);

// The vision projector's pick for a file of `file_bytes` (none when its size is unknown).
std::optional<AccessoryGpuPair> pick_accessory_gpu_pair_sized(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::optional<std::uint64_t> file_bytes);

}  // namespace vellumo::engine
