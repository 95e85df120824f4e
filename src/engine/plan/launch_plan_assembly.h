#pragma once
// The launch plan of a full model load: the planning steps in the load's order, in two stages
// around the llama.cpp runtime readiness.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "core/hardware_info.h"
#include "core/records/gpu_profile.h"
#include "core/records/runtime_plan.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "engine/plan/speculative_decoding.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// What the load has measured and settled before the plan.
struct PlanAssemblyInputs {
  std::filesystem::path model_path;
  std::uint64_t model_bytes = 0;
  std::uint32_t context = 0;  // per slot
  std::uint32_t parallel_slots = 1;
  bool flash_attention = false;
  std::string performance_mode;
  SpeculativeRequest speculative;
  std::optional<DraftSpec> draft;
  std::string gpu_profile;  // the effective GPU mode of the load
  std::optional<gpu::GpuProfile> launch_profile;
  std::optional<std::filesystem::path> vision_projector;
  core::HardwareInfo hardware;
  std::uint64_t ram_available = 0;        // after the unload
  std::uint64_t free_vram = 0;            // of the launch profile's primary GPU
  std::uint8_t launch_mode_override = 0;  // 0 none
  bool cool_split_at_start = false;
  std::string request_id;
};

// The plan and the launch decisions the engine launch reads.
struct AssembledPlan {
  RuntimePlan plan;
  bool cpu_ram = false;
  bool gtx_ram = false;
  bool nemotron_split = false;
  bool moe_split = false;
  bool qwen36 = false;
  bool nemotron_eager = false;  // the Nemotron expert-memory trial: --load-mode none
  bool qwen4_base = false;      // the base Qwen4 file
  bool pinned = false;          // the base Qwen4 or the Talvo file
  // The vision projector on the secondary GPU: (primary UUID, secondary UUID).
  std::optional<std::pair<std::string, std::string>> projector_device;
  // The MTP sidecar on the secondary GPU, and the GPU lease reserving it for the engine.
  std::optional<std::pair<std::string, std::string>> draft_device;
  GpuLease gpu_lease;
  std::uint32_t total_context = 0;
  std::uint64_t vram_reserve_mib = 0;
};

// The first stage: memory fit, speculative policies, the GPU profile's plan changes, the
// hybrid layer split ("Hybrid GPU profile has insufficient CUDA headroom; select Single GPU"),
// the MoE tensor split (may clear coolSplitActive) and the Nemotron split. Writes its log
// entries under the inputs' request id. Reads files of the model; any thread.
Result<AssembledPlan> assemble_plan_first_stage(core::RuntimeState& state,
                                                const PlanAssemblyInputs& inputs);

// The second stage, after place_mtp_sidecar: the MoE metadata note, the parallel-slot policy
// (its text), the Nemotron expert-memory trial, the pinned-model flags and their placement
// note, the measured Qwen4 Flash Attention + Q8 KV profile (the base Qwen4 model with its
// sidecar on the secondary GPU, flash attention, 65536 tokens, no MoE split or thermal
// override, performance mode "auto"), the vision projector and its placement (a secondary GPU
// in `telemetry` for a projector of an unpinned model), the Qwen3.6 preset, the total context
// (its text) and the VRAM reserve and the launch memory budget. The measured adaptive-prefill
// admission follows it. Reads files of the model; any thread.
Result<void> assemble_plan_second_stage(core::RuntimeState& state, const PlanAssemblyInputs& inputs,
                                        AssembledPlan& out,
                                        std::span<const gpu::GpuTelemetry> telemetry = {});

// The plan's last step: stores it as the state's runtime plan ("Runtime plan lock failed"),
// sets coolSplitActive to the MoE split flag and reports "Turbo Fit plan" 94. Any thread.
Result<void> finish_assembled_plan(core::RuntimeState& state, AssembledPlan& out);

}  // namespace vellumo::engine
