/*
 * Chooses the devices of a launch from the memory rows and describes them in a GpuProfile, which
 * the predicates at the end then classify. Both choices of a card are linear scans in which a
 * later row wins a tie: one by free memory among qualifying rows, one by total memory and then
 * free. A mode that cannot be met yields an error text instead of a silent change to another mode.
 * The order of UUIDs and names carries meaning: primary first, secondary second.
 */
#include "engine/gpu_placement/gpu_launch_profile.h"

#include <algorithm>
#include <tuple>

namespace vellumo::engine {

namespace {

constexpr std::string_view kGtx1650 = "GTX 1650";
constexpr std::uint64_t kGtxRamMinFreeMib = 2048;
// The two hybrid floors give different errors. A second card with 1200 MiB free is not considered
// at all, while one with 1800 MiB is selected and then refused for too little headroom.
constexpr std::uint64_t kHybridSecondaryMinFreeMib = 1536;
constexpr std::uint64_t kHybridMinFreeMib = 2048;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Among the rows that `qualifies` accepts, the one with the most free memory; a later row
// wins a tie.
template <class Qualifies>
const GpuMemoryRow* most_free(std::span<const GpuMemoryRow> rows, Qualifies qualifies) {
  // Points into the caller's rows and stays null when nothing qualifies, so callers must test it
  // before use.
  const GpuMemoryRow* best = nullptr;
  for (const auto& row : rows) {
    if (qualifies(row) && (best == nullptr || row.memory_free_mib >= best->memory_free_mib)) {
      best = &row;
    }
  }
  return best;
}

gpu::GpuProfile cpu_ram_profile() {
  // No UUIDs are set, and the device name is a label rather than a GPU, so a count of device names
  // does not tell how many GPUs are used.
  return {.profile = "cpu-ram",
          .device_names = {"CPU + system RAM"},
          .description = "Original GGUF on CPU/RAM; 64K KV on RAM; no CUDA devices"};
}

Result<gpu::GpuProfile> gtx_ram_profile(std::span<const GpuMemoryRow> rows) {
  const auto* gtx =
      most_free(rows, [](const GpuMemoryRow& row) { return contains(row.name, kGtx1650); });
  if (gtx == nullptr) {
    return fail("GTX 1650 was not detected; choose CPU + RAM instead");
  }
  // Checked after the selection so that an absent card and a full one get separate messages. The
  // row is the freest GTX 1650, so if it falls short, the others do too.
  if (gtx->memory_free_mib < kGtxRamMinFreeMib) {
    return fail("GTX 1650 needs at least 2048 MiB free VRAM; choose CPU + RAM instead");
  }
  return gpu::GpuProfile{
      .profile = "gtx-ram",
      .uuids = {gtx->uuid},
      .device_names = {gtx->name},
      .fit_targets = "1536",
      .description =
          "Same GGUF; GTX 1650 auto-fit weights + system RAM for remaining layers and 64K KV"};
}

Result<gpu::GpuProfile> hybrid_profile(const GpuMemoryRow& primary,
                                       std::span<const GpuMemoryRow> rows) {
  const auto* secondary = most_free(rows, [&](const GpuMemoryRow& row) {
    // The primary comes from the same rows, so without the UUID test it could be chosen as its own
    // partner.
    return row.uuid != primary.uuid && row.memory_free_mib >= kHybridSecondaryMinFreeMib;
  });
  if (secondary == nullptr) {
    return fail("Hybrid requires a second GPU with at least 1.5 GiB free VRAM");
  }
  if (primary.memory_free_mib < kHybridSecondaryMinFreeMib) {
    return fail("Primary GPU has insufficient free VRAM for a safe hybrid launch");
  }
  if (primary.memory_free_mib < kHybridMinFreeMib ||
      secondary->memory_free_mib < kHybridMinFreeMib) {
    return fail("Hybrid GPU memory headroom is too low; use Single GPU (P100)");
  }
  // is_p100_gtx1650_pair tests the names by position, so the primary must stay first in both
  // lists.
  return gpu::GpuProfile{.profile = "hybrid",
                         .uuids = {primary.uuid, secondary->uuid},
                         .device_names = {primary.name, secondary->name},
                         .fit_targets = "1536,1792",
                         .description = "Hybrid auto-fit layer allocation: " + primary.name +
                                        " + " + secondary->name +
                                        "; reserve display VRAM and keep 64K KV in CPU RAM"};
}

}  // namespace

std::optional<GpuMemoryRow> primary_gpu(std::span<const GpuMemoryRow> rows) {
  const GpuMemoryRow* best = nullptr;
  for (const auto& row : rows) {
    // The tie compares total memory first and free memory only between equal totals. A 16384 MiB
    // card with 1000 MiB free beats a 4096 MiB card with 4000 MiB free.
    if (best == nullptr || std::tie(row.memory_total_mib, row.memory_free_mib) >=
                               std::tie(best->memory_total_mib, best->memory_free_mib)) {
      best = &row;
    }
  }
  return best == nullptr ? std::nullopt : std::optional(*best);
}

Result<gpu::GpuProfile> resolve_gpu_launch_profile(std::string_view mode,
                                                   std::span<const GpuMemoryRow> rows) {
  // Both RAM modes are settled before the search for a primary, so "cpu-ram" works with no GPU and
  // "gtx-ram" reports its own missing card.
  if (mode == "cpu-ram") {
    return cpu_ram_profile();
  }
  if (mode == "gtx-ram") {
    return gtx_ram_profile(rows);
  }
  const auto primary = primary_gpu(rows);
  if (!primary) {
    return fail("No NVIDIA CUDA GPUs found");
  }
  // Runs after the primary check, so an unknown mode on a machine without rows reports the missing
  // GPUs instead.
  if (mode != "single" && mode != "hybrid") {
    return fail("Unknown resolved GPU launch profile");
  }
  if (mode == "hybrid") {
    return hybrid_profile(*primary, rows);
  }
  // Unlike the other GPU modes, "single" has no free-memory floor and leaves the fit targets
  // unset.
  return gpu::GpuProfile{.profile = "single",
                         .uuids = {primary->uuid},
                         .device_names = {primary->name},
                         .description = "Single GPU: " + primary->name + " (dedicated UUID)"};
}

bool profile_not_hybrid(const std::optional<gpu::GpuProfile>& profile) {
  return !profile_is_hybrid(profile);
}

bool profile_is_hybrid(const std::optional<gpu::GpuProfile>& profile) {
  return profile && profile->profile == "hybrid";
}

bool profile_is_cpu_ram(const std::optional<gpu::GpuProfile>& profile) {
  return profile && profile->profile == "cpu-ram";
}

std::optional<gpu::GpuProfile> single_gpu_profile(const std::optional<gpu::GpuProfile>& profile) {
  if (profile && profile->profile == "single" && profile->uuids.size() == 1) {
    return profile;
  }
  return std::nullopt;
}

bool is_p100_gtx1650_pair(const std::optional<gpu::GpuProfile>& profile) {
  // The size test must come before the indexing. The same two cards in reverse order do not match.
  return profile && profile->device_names.size() == 2 &&
         contains(profile->device_names[0], "Tesla P100") &&
         contains(profile->device_names[1], kGtx1650);
}

std::optional<std::uint64_t> max_gtx1650_free_vram(std::span<const GpuMemoryRow> rows) {
  const auto* best =
      most_free(rows, [](const GpuMemoryRow& row) { return contains(row.name, kGtx1650); });
  // No floor applies: a card with 300 MiB free gives 300, and none means only that no such card
  // was listed.
  return best == nullptr ? std::nullopt : std::optional(best->memory_free_mib);
}

}  // namespace vellumo::engine
