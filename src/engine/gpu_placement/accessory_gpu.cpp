/*
 * Decides whether an accessory load can go to a GTX 1650 beside a primary P100. The choices build
 * on each other: the base one goes by name, free memory and temperature, the cool one fixes the
 * size and lowers the temperature limit, and the confirming one repeats the cool one and insists
 * on the card reserved before. A missing memory or temperature reading rules a card out.
 */
#include "engine/gpu_placement/accessory_gpu.h"

#include <algorithm>

#include "base/utf8.h"
#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

constexpr std::uint64_t kMinAccessoryMib = 1432;
constexpr std::uint64_t kAccessoryMarginMib = 768;
constexpr std::uint64_t kMtpSidecarBytes = 2632 * kMiB;
constexpr std::uint32_t kAccessoryMaxTempC = 75;
constexpr std::uint32_t kCoolMaxTempC = 65;

// `part` must be lower case, since only the row's name is lowered.
bool lower_name_contains(const gpu::GpuTelemetry& row, std::string_view part) {
  return to_lower_unicode(row.name).find(part) != std::string::npos;
}

const gpu::GpuTelemetry* row_of(std::span<const gpu::GpuTelemetry> telemetry,
                                std::string_view uuid) {
  for (const auto& row : telemetry) {
    if (row.uuid == uuid) {
      return &row;
    }
  }
  return nullptr;
}

// The limit is exclusive: 64 passes, 65 does not.
bool cool(std::span<const gpu::GpuTelemetry> telemetry, const AccessoryGpuPair& pair) {
  const auto* row = row_of(telemetry, pair.second);
  return row != nullptr && row->temp_c && *row->temp_c < kCoolMaxTempC;
}

}  // namespace

// The first match in telemetry order wins, not the card with the most free memory.
const gpu::GpuTelemetry* find_secondary_gtx1650(std::span<const gpu::GpuTelemetry> telemetry,
                                                std::string_view primary_uuid,
                                                std::uint64_t need_mib) {
  for (const auto& row : telemetry) {
    if (row.uuid != primary_uuid && lower_name_contains(row, "gtx 1650") && row.memory_free_mib &&
        *row.memory_free_mib >= need_mib && !row.thermal_throttled && row.temp_c &&
        *row.temp_c < kAccessoryMaxTempC) {
      return &row;
    }
  }
  return nullptr;
}

std::optional<AccessoryGpuPair> pick_accessory_gpu_pair(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::uint64_t accessory_bytes) {
  const auto single = single_gpu_profile(profile);
  if (!single || telemetry.empty()) {
    return std::nullopt;
  }
  // Rounds up to whole MiB without adding first, so the all-ones size of an unknown file cannot
  // overflow; it becomes a need no card meets.
  const std::uint64_t size_mib = accessory_bytes / kMiB + (accessory_bytes % kMiB != 0 ? 1 : 0);
  // The floor applies before the margin: 500 MiB needs 1432 + 768 = 2200 MiB free, and the
  // sidecar's 2632 MiB needs 3400.
  const std::uint64_t need = std::max(size_mib, kMinAccessoryMib) + kAccessoryMarginMib;
  const auto& primary_uuid = single->uuids.front();
  const auto* primary = row_of(telemetry, primary_uuid);
  if (primary == nullptr || !lower_name_contains(*primary, "p100")) {
    return std::nullopt;
  }
  const auto* secondary = find_secondary_gtx1650(telemetry, primary_uuid, need);
  if (secondary == nullptr) {
    return std::nullopt;
  }
  return AccessoryGpuPair{primary_uuid, secondary->uuid};
}

std::optional<AccessoryGpuPair> pick_accessory_gpu_pair_cool(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry) {
  auto pair = pick_accessory_gpu_pair(profile, telemetry, kMtpSidecarBytes);
  if (!pair || !cool(telemetry, *pair)) {
    return std::nullopt;
  }
  return pair;
}

std::optional<AccessoryGpuPair> confirm_accessory_gpu_pair(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::string_view reserved_uuid) {
  auto pair = pick_accessory_gpu_pair_cool(profile, telemetry);
  // Another card passing the checks is no substitute: the reservation names one GPU.
  if (!pair || pair->second != reserved_uuid) {
    return std::nullopt;
  }
  return pair;
}

std::optional<AccessoryGpuPair> pick_accessory_gpu_pair_sized(
    const std::optional<gpu::GpuProfile>& profile, std::span<const gpu::GpuTelemetry> telemetry,
    std::optional<std::uint64_t> file_bytes) {
  // An unknown size needs more than any GPU has.
  return pick_accessory_gpu_pair(profile, telemetry, file_bytes.value_or(~0ULL));
}

}  // namespace vellumo::engine
