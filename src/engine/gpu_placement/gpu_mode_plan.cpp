/*
 * Rewrites the placement fields of an existing RuntimePlan for one GPU mode, appending to its
 * rationale so that earlier reasons survive. The CPU launch and its preview share one placement
 * helper and the same preset tests, and differ in what they keep afterwards. Most limits are
 * minimums against the plan's present value, so the order of the assignments matters.
 */
#include "engine/gpu_placement/gpu_mode_plan.h"

#include <algorithm>

#include "engine/gpu_placement/gpu_launch_profile.h"
#include "engine/plan/model_presets.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

constexpr std::uint32_t kLongContext = 32768;
constexpr std::uint64_t kLargeModel = 12 * kGiB;

bool long_large(std::uint32_t context, std::uint64_t model_bytes) {
  return context >= kLongContext && model_bytes >= kLargeModel;
}

// Prefill threads beyond the decode threads on SMT machines with 8 or more cores.
void split_prefill_threads(RuntimePlan& plan, const core::HardwareInfo& hw) {
  // Counts of zero become 1, and cores are capped at the logical count, so the unsigned
  // subtraction below cannot wrap.
  const std::uint64_t logical = std::max<std::uint64_t>(1, hw.logical_cpus);
  const std::uint64_t cores = std::min(logical, std::max<std::uint64_t>(1, hw.physical_cpus));
  std::uint64_t threads = plan.threads;
  if (cores >= 8 && logical - cores >= 4) {
    // Adds half of the extra logical CPUs. With 8 cores and 16 logical CPUs this gives 8 + 8 / 2 =
    // 12, unless the decode threads are already more. With 8 cores and 10 logical CPUs the
    // difference of 2 is too small and the decode count is used.
    threads = std::max<std::uint64_t>(plan.threads, cores + (logical - cores) / 2);
  }
  plan.threads_batch = std::min(threads, logical);
}

// The placement, threads and batch of "cpu-ram", shared by the launch and the preview.
void place_on_cpu(RuntimePlan& plan, const CpuRamPlanInputs& in) {
  plan.gpu_offload = "CPU only";
  plan.gpu_weights_first = false;
  plan.kv_offload = false;
  plan.fit_target_mib = 0;
  plan.parallel_slots = 1;
  // For shorter contexts or smaller models threads_batch keeps the value the plan came with.
  if (long_large(in.context, in.model_bytes)) {
    split_prefill_threads(plan, in.hardware);
  }
  // The batch is capped before the speed candidate derives its micro-batch from it.
  plan.batch_size = std::min<std::uint32_t>(plan.batch_size, 512);
}

bool apply_nemotron_preset(RuntimePlan& plan, const CpuRamPlanInputs& in) {
  return apply_nemotron74b_cpu_preset(plan, in.model_path, in.model_bytes, in.context, in.hardware,
                                      plan.performance_mode);
}

bool speed_candidate(const RuntimePlan& plan, const CpuRamPlanInputs& in) {
  return qualifies_speed_preset(in.context, in.model_bytes, in.hardware, plan.performance_mode);
}

}  // namespace

void apply_cpu_ram_plan(RuntimePlan& plan, const CpuRamPlanInputs& in) {
  place_on_cpu(plan, in);
  plan.ram_strategy = "Original GGUF mmap + host-RAM KV cache";
  // The preset goes first and excludes both alternatives: once it applies, neither micro-batch
  // limit below touches the plan.
  if (!apply_nemotron_preset(plan, in)) {
    if (speed_candidate(plan, in)) {
      plan.kv_cache = "q8_0";
      // Derived from the batch, not from the old micro-batch, so it can rise: batch 512 with
      // micro-batch 64 gives 256. The other branch can only lower it and would leave 64.
      plan.ubatch_size = std::min<std::uint32_t>(plan.batch_size, 256);
      plan.prompt_cache_ram_mib = std::min<std::uint32_t>(plan.prompt_cache_ram_mib, 1024);
      plan.rationale +=
          " CPU/RAM Max Speed candidate: high-memory 27B + 64K context benchmark favored q8_0 KV "
          "and ubatch 256; reserve RAM headroom and revert on memory pressure.";
    } else {
      plan.ubatch_size = std::min<std::uint32_t>(plan.ubatch_size, 128);
    }
  }
  plan.rationale +=
      " CPU/RAM profile: disable all CUDA devices, keep original GGUF and context; separate "
      "prompt-batch threads from token-generation threads on SMT-capable CPUs; no model "
      "substitution.";
}

void apply_preview_cpu_ram_plan(RuntimePlan& plan, const CpuRamPlanInputs& in) {
  // Saved before any step can write them and restored at the end, so whatever the placement or
  // preset puts there does not reach the preview.
  const std::string ram_strategy = plan.ram_strategy;
  const std::uint32_t prompt_cache = plan.prompt_cache_ram_mib;
  const std::string rationale = plan.rationale;
  place_on_cpu(plan, in);
  // Here the cap comes before the preset, so 128 is the upper bound unless the preset or the speed
  // candidate sets another value.
  plan.ubatch_size = std::min<std::uint32_t>(plan.ubatch_size, 128);
  if (!apply_nemotron_preset(plan, in) && speed_candidate(plan, in)) {
    plan.kv_cache = "q8_0";
    plan.ubatch_size = std::min<std::uint32_t>(plan.batch_size, 256);
  }
  plan.ram_strategy = ram_strategy;
  plan.prompt_cache_ram_mib = prompt_cache;
  plan.rationale = rationale;
}

void apply_gtx_ram_plan(RuntimePlan& plan) {
  plan.gpu_offload = "GTX 1650 + CPU RAM (auto-fit)";
  plan.ram_strategy = "GTX weights + CPU layers/KV cache";
  plan.gpu_weights_first = true;
  plan.kv_offload = false;
  // The same figure as the fit target in the "gtx-ram" profile of resolve_gpu_launch_profile; keep
  // the two in step.
  plan.fit_target_mib = 1536;
  plan.parallel_slots = 1;
  plan.batch_size = std::min<std::uint32_t>(plan.batch_size, 512);
  plan.ubatch_size = std::min<std::uint32_t>(plan.ubatch_size, 128);
  plan.rationale +=
      " GTX/RAM profile: the P100 is hidden from CUDA, and the same 27B GGUF spills remaining "
      "layers and 64K KV to system RAM.";
}

Result<void> apply_hybrid_plan(RuntimePlan& plan, std::uint32_t context, std::uint64_t model_bytes,
                               const core::HardwareInfo& hw) {
  // The label itself is the signal for a plan without a GPU, the same text that place_on_cpu
  // writes. It must be read before the next assignment replaces it, and rewording it in one place
  // would break this test.
  if (plan.gpu_offload == "CPU only") {
    return fail("Hybrid GPU profile has insufficient CUDA headroom; select Single GPU");
  }
  plan.gpu_offload = "Hybrid GPU layer split";
  plan.rationale +=
      " Virtual GPU Manager: weights are split across NVIDIA devices at model load; no "
      "mid-request migration.";
  // Moving the KV cache to the host needs 8 GiB of available RAM. With less, or with a short
  // context or small model, the plan's own KV placement stays.
  if (long_large(context, model_bytes) && hw.ram_available_bytes >= 8 * kGiB) {
    plan.kv_offload = false;
    plan.ram_strategy = "Hybrid layers + CPU KV cache";
    plan.rationale += " Long-context KV stays in host RAM to preserve per-GPU layer headroom.";
  }
  return {};
}

bool verified_nemotron_split_on(const VerifiedSplitInputs& in) {
  // All conditions must hold. The profile test depends on order, so the P100 has to be the
  // primary.
  return in.launch_mode_override == 0 && !in.cool_split_at_start && !in.vision_projector &&
         nemotron74b_parallel_ok(in.model_path, in.model_bytes, in.context, in.slots) &&
         is_p100_gtx1650_pair(in.profile);
}

void apply_verified_nemotron_split(RuntimePlan& plan, std::uint32_t slots) {
  plan.n_cpu_moe = 38;
  plan.gpu_weights_first = true;
  plan.kv_offload = false;
  plan.ram_strategy = "Verified P100/GTX layer split + CPU 64K KV per slot";
  plan.rationale +=
      slots == 3
          ? " Operator-selected Nemotron 74B Capacity: verified 97:3 P100/GTX layer placement "
            "with 38 CPU expert layers, 3x64K CPU KV. Three requests passed, but it is slower "
            "than P100-only; never auto-promote."
          : " Operator-selected Nemotron 74B Hybrid: verified 95:5 P100/GTX layers, 38 CPU expert "
            "layers, 2x64K context. Prefill slightly slower than P100-only; never auto-promote.";
}

}  // namespace vellumo::engine
