/*
 * Turns hardware facts, model size, context and performance mode into one RuntimePlan, with no
 * shared state. The GPU facts and the mode's row are worked out first, since the VRAM margin, KV
 * type and GPU labels draw on them; thread counts follow from the CPU figures. The rationale is
 * written last because it quotes fields already set in the plan. Later planning steps compare the
 * "CPU only" label and the "f16" cache type chosen here, so these strings act as values and not
 * just as display text.
 */
#include "engine/plan/memory_fit_plan.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

constexpr std::uint32_t kLongContext = 32768;
constexpr std::uint32_t kReuseContext = 16384;
constexpr std::uint64_t kLargeModel = 12 * kGiB;

struct ModeRow {
  std::uint32_t batch;
  std::uint32_t ubatch;
  // Upper limits on the VRAM left free. The smaller limits of "speed" leave more of the card to
  // the model, and in each row a low-VRAM card gets the lower limit of the two.
  std::uint64_t low_vram_cap_mib;
  std::uint64_t cap_mib;
};

ModeRow mode_row(std::string_view mode) {
  if (mode == "speed") {
    return {2048, 512, 256, 512};
  }
  if (mode == "size") {
    return {512, 128, 768, 1024};
  }
  return {1024, 256, 384, 768};
}

// What the GPU facts allow.
struct GpuFit {
  bool cuda = false;
  bool usable = false;
  bool low_vram = false;
};

GpuFit gpu_fit(const core::HardwareInfo& hw) {
  GpuFit fit;
  // The search is case-sensitive, so a backend string without "CUDA" in capitals counts as no GPU,
  // whatever VRAM is reported.
  fit.cuda = hw.vram_total_bytes != 0 && hw.backend.find("CUDA") != std::string::npos;
  const std::uint64_t minimum = hw.vram_total_bytes <= 4 * kGiB ? 1536 * kMiB : 768 * kMiB;
  // A 4 GiB card with 1200 MiB free stays unusable because it needs 1536, while an 8 GiB card with
  // the same free memory passes its 768 MiB minimum.
  fit.usable = fit.cuda && hw.vram_free_bytes >= minimum;
  fit.low_vram = fit.usable && hw.vram_total_bytes <= 8 * kGiB;
  return fit;
}

std::uint32_t prompt_cache_mib(std::uint64_t model_bytes, std::uint32_t context,
                               const core::HardwareInfo& hw) {
  if (context < kLongContext || model_bytes < kLargeModel) {
    return 2048;
  }
  const std::uint64_t half = model_bytes / 2;
  const bool big_machine = hw.ram_total_bytes >= 48 * kGiB;
  const std::uint64_t avail = hw.ram_available_bytes;
  // Half the model size, but at least 12 GiB, must be available on top of a 20 GiB reserve. A 20
  // GiB model therefore needs 32 GiB here, and 10 + 8 = 18 GiB for the next step.
  if (big_machine && avail >= std::max(half, 12 * kGiB) + 20 * kGiB) {
    return 6144;
  }
  if (big_machine && avail >= std::max(half, 8 * kGiB) + 8 * kGiB) {
    return 4096;
  }
  return 2048;
}

const char* ram_sentence(std::uint64_t model_bytes, const core::HardwareInfo& hw) {
  if (model_bytes == 0 || hw.ram_available_bytes == 0) {
    return "Model/RAM fit will be finalized by llama.cpp at load time.";
  }
  // Total RAM is tested before free RAM so that the harder limit wins: a 20 GiB model on a 16 GiB
  // machine gets this text, and on a 32 GiB machine with 12 GiB free the next one. A total of 0
  // skips to the free-RAM test.
  if (hw.ram_total_bytes != 0 && hw.ram_total_bytes < model_bytes) {
    return "Model weights exceed total physical RAM; disk paging may make loading impractically "
           "slow or fail. Prefer a Q4 GGUF for this machine.";
  }
  if (model_bytes > hw.ram_available_bytes) {
    return "Model exceeds free RAM; paging can make loading very slow or fail. Free memory or use "
           "a smaller quantization.";
  }
  return "Model fits inside currently available RAM.";
}

const char* gpu_sentence(const GpuFit& fit, const core::HardwareInfo& hw) {
  if (fit.cuda && !fit.usable) {
    return "Free VRAM is below the device-specific CUDA safety threshold, so inference will use "
           "CPU to avoid GPU OOM.";
  }
  if (fit.usable) {
    return hw.vram_total_bytes <= 8 * kGiB ? "Low-VRAM profile is active."
                                           : "GPU auto-fit is active.";
  }
  return "No CUDA VRAM was detected, so inference will remain CPU-first.";
}

std::string rationale(const RuntimePlan& plan, std::uint64_t model_bytes, std::uint32_t context,
                      const GpuFit& fit, const core::HardwareInfo& hw) {
  const char* profile_note =
      plan.gpu_weights_first
          ? "GPU-weights-first: keep quantized KV on system RAM and offload model layers to "
            "primary GPU0. This is experimental; compare output tok/s with Max model size to roll "
            "back."
          : "Standard llama.cpp KV/GPU placement; change profile to compare throughput.";
  const std::string first = fmt::format(
      "{} {} Context {}K uses {} KV cache with {} inference slot{}; {} MB VRAM is kept free to "
      "avoid desktop/OOM pressure. {}",
      ram_sentence(model_bytes, hw), gpu_sentence(fit, hw), context / 1024, plan.kv_cache, 1, "",
      plan.fit_target_mib, profile_note);
  return fmt::format(
      "{} Prompt-cache RAM limited to {} MiB (instead of 8192 MiB default); text-only chunk reuse "
      "threshold {} tokens. 64K context remains available. This bounds memory pressure while "
      "retaining slot prefix reuse; dense 27B output throughput is still hardware-limited.",
      first, plan.prompt_cache_ram_mib, plan.prompt_cache_reuse_tokens);
}

}  // namespace

RuntimePlan plan_memory_fit(std::uint64_t model_bytes, std::uint32_t context, bool flash_attention,
                            std::string_view performance_mode, const core::HardwareInfo& hw) {
  const GpuFit fit = gpu_fit(hw);
  const ModeRow row = mode_row(performance_mode);
  RuntimePlan plan;
  plan.performance_mode = std::string(performance_mode);
  plan.batch_size = row.batch;
  plan.ubatch_size = row.ubatch;
  plan.parallel_slots = 1;
  plan.low_vram_mode = fit.low_vram;
  plan.speculative_mode = "none";

  const std::uint64_t free_mib = hw.vram_free_bytes / kMiB;
  if (fit.usable && free_mib >= 1) {
    const std::uint64_t cap = fit.low_vram ? row.low_vram_cap_mib : row.cap_mib;
    // Three quarters of the free VRAM, limited by the mode's cap. In "size" mode a low-VRAM card
    // with 900 MiB free gets 675; from 1024 MiB free the cap of 768 decides. Without a usable GPU
    // the field keeps its default.
    plan.fit_target_mib = std::min(std::max<std::uint64_t>(1, 3 * free_mib / 4), cap);
  }
  if (!flash_attention) {
    plan.kv_cache = "f16";
  } else {
    // The "or" is evaluated before the choice, so either a low-VRAM card or a context from 32768
    // tokens up is enough for the smaller q4_0 type.
    plan.kv_cache = fit.low_vram || context >= kLongContext ? "q4_0" : "q8_0";
  }
  // Both counts are raised to at least 1 before the smaller is taken, so an unmeasured CPU still
  // gets one thread and the subtraction below cannot wrap. With 8 cores and 16 logical CPUs the
  // result is 8, or 7 decode threads in "size" mode.
  const std::uint64_t usable_cpus = std::min(std::max<std::uint64_t>(1, hw.logical_cpus),
                                             std::max<std::uint64_t>(1, hw.physical_cpus));
  plan.threads =
      performance_mode == "size" ? std::max<std::uint64_t>(1, usable_cpus - 1) : usable_cpus;
  plan.threads_batch = usable_cpus;
  // A 14 GiB model at 65536 tokens on an 8 GiB card with 3 GiB free qualifies outside "size" mode,
  // provided 6 GiB of RAM is available; the KV cache then moves off the GPU in the next
  // assignment.
  plan.gpu_weights_first = fit.low_vram && context >= kLongContext && model_bytes >= kLargeModel &&
                           hw.ram_available_bytes >= 6 * kGiB && hw.vram_free_bytes >= 2 * kGiB &&
                           performance_mode != "size";
  plan.kv_offload = !plan.gpu_weights_first;
  plan.prompt_cache_ram_mib = prompt_cache_mib(model_bytes, context, hw);
  plan.prompt_cache_reuse_tokens = context >= kReuseContext ? 256 : 0;
  if (plan.gpu_weights_first) {
    plan.gpu_offload = "GPU0 weights-first (auto-fit)";
    plan.ram_strategy = "mmap + CPU KV cache";
  } else {
    plan.gpu_offload = fit.usable ? "Auto-fit maximum safe layers" : "CPU only";
    plan.ram_strategy = "mmap + CPU spillover";
  }
  plan.rationale = rationale(plan, model_bytes, context, fit, hw);
  return plan;
}

}  // namespace vellumo::engine
