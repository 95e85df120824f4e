#pragma once
// What each concrete GPU mode changes in a launch plan made by plan_memory_fit.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "core/hardware_info.h"
#include "core/records/gpu_profile.h"
#include "core/records/runtime_plan.h"

namespace vellumo::engine {

// What the "cpu-ram" and the preview's CPU step look at.
struct CpuRamPlanInputs {
  std::filesystem::path model_path;
  std::uint64_t model_bytes = 0;
  std::uint32_t context = 0;
  core::HardwareInfo hardware;
};

// "cpu-ram" for a launch: no CUDA device, host-RAM KV, batch at most 512, more prefill
// threads on SMT machines for long contexts of large models, then the Nemotron 74B preset or,
// failing that, the Max Speed candidate (q8_0, micro-batch 256, prompt cache 1024 MiB) or a
// micro-batch of at most 128; each with its rationale. Pure.
void apply_cpu_ram_plan(RuntimePlan& plan, const CpuRamPlanInputs& inputs);

// The preview's "cpu-ram" step: the same placement, threads and presets, but the RAM label,
// the prompt cache and the rationale of the launch step stay as they were. Pure.
void apply_preview_cpu_ram_plan(RuntimePlan& plan, const CpuRamPlanInputs& inputs);

// "gtx-ram": the GTX 1650 holds the weights it can, the rest and the KV stay in RAM. Pure.
void apply_gtx_ram_plan(RuntimePlan& plan);

// "hybrid" before the MoE step: layers split across the GPUs, long-context KV on the host.
// Error for a plan without a usable GPU: "Hybrid GPU profile has insufficient CUDA headroom;
// select Single GPU". Pure.
Result<void> apply_hybrid_plan(RuntimePlan& plan, std::uint32_t context, std::uint64_t model_bytes,
                               const core::HardwareInfo& hardware);

// Whether the verified Nemotron P100/GTX split is on: no launch-mode override, cool split not
// set when the load began, no vision projector, the Nemotron 74B file at 65536 tokens with 2
// or 3 slots, and a P100 + GTX 1650 profile.
struct VerifiedSplitInputs {
  std::uint8_t launch_mode_override = 0;
  bool cool_split_at_start = false;
  bool vision_projector = false;
  std::filesystem::path model_path;
  std::uint64_t model_bytes = 0;
  std::uint32_t context = 0;
  std::uint32_t slots = 0;
  std::optional<gpu::GpuProfile> profile;
};
bool verified_nemotron_split_on(const VerifiedSplitInputs& inputs);

// The verified split after the MoE step: 38 expert layers in RAM, CPU KV per slot, and the
// rationale for 3 slots (97:3) or otherwise 2 slots (95:5). Pure.
void apply_verified_nemotron_split(RuntimePlan& plan, std::uint32_t slots);

}  // namespace vellumo::engine
