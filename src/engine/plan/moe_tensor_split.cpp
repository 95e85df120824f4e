/*
 * Decides how many leading layers of a mixture-of-experts model give up their expert weights to
 * system RAM, and records that in the plan. Free VRAM minus 1 GiB must first hold the trunk and
 * the KV cache; what is left is the room for experts. The plan must already have its GPU label and
 * KV type, because both steer the result. A split of zero layers still comes back with its
 * estimate, unlike the cases that return none.
 */
#include "engine/plan/moe_tensor_split.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/saturating.h"
#include "engine/plan/kv_cache_size.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

constexpr std::uint64_t kCoolSplitRoom = 2560 * kMiB;

// The fewest leading layers whose experts must leave so at most `room` bytes of them stay;
// lowers `remaining` by what leaves. Walks only the layers that hold experts, so a hostile
// layer index costs nothing.
std::uint64_t layers_to_move(const catalog::GgufGeometry& geometry, std::uint64_t room,
                             std::uint64_t& remaining) {
  if (remaining <= room || geometry.layer_count == 0) {
    return 0;
  }
  // Needs ascending layer indices, since it stops at the first one out of range and returns a
  // count, not a list. With 2 GiB of experts in each of layers 1 to 3 and 3 GiB of room, 6 falls
  // to 4 and then to 2 at layer 2, so 3 is returned and layer 0, which holds none, is counted too.
  for (const auto& [index, bytes] : geometry.expert_layers) {
    if (index >= geometry.layer_count) {
      break;
    }
    remaining = saturating_subtract(remaining, bytes);
    if (remaining <= room) {
      return index + 1;
    }
  }
  return geometry.layer_count;
}

}  // namespace

std::optional<MoeSplitPlan> plan_moe_tensor_split(RuntimePlan& plan,
                                                  const Result<catalog::GgufGeometry>& geometry,
                                                  std::uint32_t context,
                                                  const core::HardwareInfo& hardware,
                                                  std::string_view gpu_mode, bool cool_split) {
  if ((gpu_mode != "single" && gpu_mode != "hybrid") || plan.gpu_offload == "CPU only") {
    return std::nullopt;
  }
  if (!geometry || geometry->expert_bytes == 0 || geometry->expert_layers.empty() ||
      hardware.vram_free_bytes == 0) {
    return std::nullopt;
  }
  const std::uint64_t kv = kv_cache_f16_units(context, geometry->kv_bytes_per_token, plan.kv_cache);
  const std::uint64_t budget = saturating_subtract(hardware.vram_free_bytes, kGiB);
  const std::uint64_t trunk_and_kv = saturating_add(geometry->trunk_bytes, kv);
  // With 1 GiB or less free the budget is 0 and this returns as well. Past this test the
  // subtraction below cannot wrap.
  if (trunk_and_kv >= budget) {
    return std::nullopt;
  }
  std::uint64_t room = budget - trunk_and_kv;
  if (cool_split) {
    room = std::min(room, kCoolSplitRoom);
  }
  std::uint64_t remaining = geometry->expert_bytes;
  // Must run before the estimate is built, because it lowers `remaining`. With 15 GiB free, 6 for
  // trunk and KV, and 10 of experts in five equal layers, the room is 8: one layer moves, the
  // estimate is 14 GiB and the headroom 1.
  const std::uint64_t moved = layers_to_move(*geometry, room, remaining);
  MoeSplitPlan split{.layer_count = geometry->layer_count,
                     .vram_estimate_bytes = saturating_add(trunk_and_kv, remaining),
                     .expert_layers_in_ram =
                         static_cast<std::uint32_t>(std::min<std::uint64_t>(moved, UINT32_MAX))};
  split.headroom_bytes = saturating_subtract(hardware.vram_free_bytes, split.vram_estimate_bytes);
  plan.n_cpu_moe = split.expert_layers_in_ram;
  if (moved > 0) {
    // Explicit placement takes over from auto-fit, so the margin is cleared. When nothing moved,
    // the margin and labels stay as planned.
    plan.fit_target_mib = 0;
    plan.gpu_offload =
        fmt::format("MoE tensor split{}: trunk on GPU, {} of {} layers' experts in RAM",
                    cool_split ? " (thermal derate)" : "", moved, split.layer_count);
    plan.ram_strategy = "trunk + hot experts in VRAM, cold experts streamed from system RAM";
    plan.rationale += fmt::format(
        " MoE tensor-role split: {} of {} layers keep expert weights in system RAM so "
        "attention/SSM/shared experts stay on the GPU ({} MiB VRAM estimated, {} MiB headroom). "
        "Explicit placement replaces --fit for this launch.",
        moved, split.layer_count, split.vram_estimate_bytes / kMiB, split.headroom_bytes / kMiB);
  }
  return split;
}

std::string moe_split_log_message(const MoeSplitPlan& split) {
  return fmt::format(
      "MoE tensor-role split: {} of {} layers keep expert weights in system RAM; {} MiB VRAM "
      "estimated, {} MiB headroom.",
      split.expert_layers_in_ram, split.layer_count, split.vram_estimate_bytes / kMiB,
      split.headroom_bytes / kMiB);
}

}  // namespace vellumo::engine
