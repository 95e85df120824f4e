/*
 * Matches a launch against benchmarked model files and, on a match, overwrites parts of an
 * existing RuntimePlan. Each apply function tests its conditions before its first write, so false
 * means the plan is untouched, and each extends the rationale instead of replacing it. Order
 * matters for the Qwen3.6 pair: the preset zeroes the prompt cache and replaces the RAM strategy,
 * which the cache trial then raises and extends, so the trial has to come second. The remaining
 * functions answer questions or build log text; is_talvo_v2_file asks the file system and can
 * block.
 */
#include "engine/plan/model_presets.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/plus_decimal.h"
#include "base/utf8.h"
#include "core/settings/path_text.h"
#include "engine/model_files/pinned_model_files.h"
#include "engine/plan/measured_checkpoint_settings.h"
#include "engine/plan/plan_units.h"

namespace vellumo::engine {

namespace {

// Shared by the speed and Qwen3.6 presets. Both compare for equality, so a longer context is
// refused just like a shorter one.
constexpr std::uint32_t kPresetContext = 65536;
constexpr std::string_view kQwen36File = "Qwen3.6-35B-A3B-UD-IQ4_XS.gguf";
constexpr std::string_view kQwen4Projector = "mmproj-Qwen4-35B-A3B-Uncensored-BF16.gguf";
// The measured Talvo-v2 file's modification time in nanoseconds since the Unix epoch (its
// length is the measured checkpoint setting).
constexpr std::int64_t kTalvoModifiedNs = 1'767'225'600'000'000'000;

// Available RAM is part of the test, so the same machine can qualify at one launch and not at the
// next.
bool big_cpu_machine(const core::HardwareInfo& hw) {
  return hw.physical_cpus >= 8 && hw.ram_available_bytes >= 28 * kGiB &&
         hw.ram_total_bytes >= 48 * kGiB;
}

std::uint64_t nemotron_prefill_threads(const core::HardwareInfo& hw) {
  const std::uint64_t logical = std::max<std::uint64_t>(1, hw.logical_cpus);
  // Cores are limited to the logical count, which keeps the subtractions below from wrapping when
  // the two measurements disagree.
  const std::uint64_t cores = std::min(logical, hw.physical_cpus);
  // All cores plus half of the extra hardware threads: 8 cores with 16 logical CPUs give 8 + 4 =
  // 12. With 8 of each there are no extras and the fallback of 8 applies, and the final minimum
  // keeps a machine with 6 logical CPUs at 6.
  std::uint64_t threads = cores + (logical - cores) / 2;
  if (cores < 8 || logical - cores < 4 || threads < 9) {
    threads = 8;
  }
  return std::min(logical, threads);
}

}  // namespace

const char* const kNemotronExpertTuningSentence =
    " Nemotron expert-memory A/B: opt-in eager load --load-mode none (avoids mmap tensor-override "
    "path); requires >=30 GiB free RAM after old-model cleanup. Restore mmap by disabling "
    "nemotron-expert-tuning.json and reloading when idle.";
const char* const kNemotronExpertTuningLog =
    "Nemotron CPU-expert eager-load A/B enabled: --load-mode none; parallel/context and GPU "
    "expert placement unchanged";

bool nemotron74b_parallel_ok(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                             std::uint32_t context, std::uint32_t slots) {
  return (slots == 2 || slots == 3) && is_nemotron74b_cpu_profile(model_path, size_bytes, context);
}

bool nemotron74b_profile_applies(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                                 std::uint32_t context, std::uint32_t plan_slots,
                                 std::string_view gpu_mode, std::uint32_t n_cpu_moe,
                                 std::uint64_t available_ram_bytes, bool opt_in) {
  // The RAM figure has to be measured once the old model is gone, since memory it still holds
  // counts against the 30 GiB.
  return opt_in && plan_slots == 2 && gpu_mode == "single" && n_cpu_moe != 0 &&
         available_ram_bytes >= 30 * kGiB &&
         is_nemotron74b_cpu_profile(model_path, size_bytes, context);
}

bool apply_nemotron74b_cpu_preset(RuntimePlan& plan, const std::filesystem::path& model_path,
                                  std::uint64_t size_bytes, std::uint32_t context,
                                  const core::HardwareInfo& hw, std::string_view performance_mode) {
  if ((performance_mode != "speed" && performance_mode != "auto") || !big_cpu_machine(hw) ||
      !is_nemotron74b_cpu_profile(model_path, size_bytes, context)) {
    return false;
  }
  plan.kv_cache = "q4_0";
  // The micro-batch is derived from the batch and not from its own old value, so it cannot exceed
  // the batch: 2048/512 becomes 512/128, and a plan with batch 64 ends at 64/64.
  plan.ubatch_size = std::min<std::uint32_t>(plan.batch_size, 128);
  plan.batch_size = std::min<std::uint32_t>(plan.batch_size, 512);
  plan.threads = 8;
  plan.threads_batch = nemotron_prefill_threads(hw);
  plan.parallel_slots = 1;
  // This is a cap, not a fixed size: 4096 becomes 1024, but a plan with 0 keeps 0.
  plan.prompt_cache_ram_mib = std::min<std::uint32_t>(plan.prompt_cache_ram_mib, 1024);
  plan.rationale +=
      " Nemotron 3.5 Bolt 74B-A9B CPU/RAM benchmark preset: q4_0 KV, ubatch128, batch512, "
      "decode8 / prefill12 threads (on i9-9900K), capped prompt cache; same GGUF and 64K "
      "context.";
  return true;
}

bool qualifies_speed_preset(std::uint32_t context, std::uint64_t size_bytes,
                            const core::HardwareInfo& hw, std::string_view performance_mode) {
  return performance_mode == "speed" && context == kPresetContext && size_bytes >= 12 * kGiB &&
         size_bytes <= 14 * kGiB && big_cpu_machine(hw);
}

bool apply_qwen36_p100_preset(RuntimePlan& plan, const std::filesystem::path& model_path,
                              std::uint64_t size_bytes, std::uint32_t context,
                              std::string_view gpu_mode, const core::HardwareInfo& hw) {
  // The last three tests read what earlier planning wrote: "CPU only" is plan_memory_fit's own
  // label, a MoE split sets the experts in RAM, and "f16" is the planner's choice without flash
  // attention. Rewording that label, or applying the slot policy with 2 or 3 slots first, changes
  // which launches qualify.
  const bool qualifies =
      file_name_is(model_path, kQwen36File) && size_bytes >= 16 * kGiB && size_bytes <= 18 * kGiB &&
      context == kPresetContext && gpu_mode == "single" &&
      to_lower_unicode(hw.gpu_name).find("tesla p100") != std::string::npos &&
      hw.backend.find("CUDA") != std::string::npos && plan.gpu_offload != "CPU only" &&
      plan.n_cpu_moe == 0 && plan.kv_cache == "f16";
  if (!qualifies) {
    return false;
  }
  plan.batch_size = 64;
  plan.ubatch_size = 64;
  plan.threads = 6;
  plan.threads_batch = 6;
  // Zero clears the margin set by plan_memory_fit, because this preset runs without a manual fit
  // target.
  plan.fit_target_mib = 0;
  plan.prompt_cache_ram_mib = 0;
  plan.prompt_cache_reuse_tokens = 256;
  plan.kv_offload = true;
  // A speculative setup already in the plan is cleared as a whole, so that no draft name or token
  // count is left beside mode "none".
  plan.speculative_decoding = false;
  plan.speculative_mode = "none";
  plan.draft_model_name.clear();
  plan.draft_tokens = 0;
  plan.ram_strategy = "Eager GGUF loading + guarded copied prompt cache with 256-token reuse";
  plan.rationale +=
      " Qwen3.6 35B-A3B IQ4_XS / P100 verified 64K RAM-safe preset: batch64/ubatch64, threads6, "
      "copied prompt cache with 256-token chunk reuse, eager load without warmup or manual fit "
      "target; single-slot f16 KV reuse remains enabled.";
  return true;
}

bool apply_qwen36_cache_trial(RuntimePlan& plan, const std::optional<std::string>& value,
                              std::uint64_t available_ram_bytes) {
  const auto mib = value ? parse_plus_decimal(*value) : std::nullopt;
  // Matching the value against three sizes also bounds it, so the product below cannot overflow
  // and the later cast to 32 bits loses nothing. A missing or unparsable value ends here too.
  if (!mib || (*mib != 512 && *mib != 1024 && *mib != 2048)) {
    return false;
  }
  // A 2048 MiB cache needs 26 GiB available, a 512 MiB one 24.5 GiB. Neither the model nor the
  // plan is checked here, so the caller has to know that the Qwen3.6 preset was applied.
  if (available_ram_bytes < *mib * kMiB + 24 * kGiB) {
    return false;
  }
  plan.prompt_cache_ram_mib = static_cast<std::uint32_t>(*mib);
  plan.prompt_cache_reuse_tokens = 256;
  plan.ram_strategy += " + guarded copied prompt cache";
  plan.rationale += fmt::format(
      " Qwen3.6 cache A/B trial: {} MiB copied cache, 256-token chunk reuse, at least 24 GiB "
      "physical RAM headroom.",
      *mib);
  return true;
}

std::string qwen36_memory_profile_log(const RuntimePlan& plan, bool variable_set,
                                      bool trial_applied) {
  // An applied trial decides the label first. After that, an unset variable means that no trial
  // was asked for, and a set one that it was refused.
  const char* label = trial_applied   ? "guarded cache A/B trial"
                      : !variable_set ? "verified low-RAM fallback"
                                      : "cache A/B request rejected; verified fallback retained";
  // The batch and thread figures are fixed text that mirrors apply_qwen36_p100_preset, while the
  // cache numbers come from the plan, so a change to the preset needs a change here.
  return fmt::format(
      "Qwen3.6 P100 64K: 64/64 batch, 6 threads, eager/no-warmup, {}; copied cache {} MiB, chunk "
      "reuse {} tokens; slot KV prefix reuse remains enabled.",
      label, plan.prompt_cache_ram_mib, plan.prompt_cache_reuse_tokens);
}

bool is_qwen4_mmproj_file(const std::optional<std::filesystem::path>& projector, bool enabled) {
  if (!projector) {
    return true;
  }
  return enabled && file_name_is(*projector, kQwen4Projector);
}

bool is_talvo_v2_file(const std::filesystem::path& model_path) {
  if (core::path_to_utf8_lossy(model_path.filename()) != kTalvoV2File) {
    return false;
  }
  std::error_code error;
  // symlink_status does not follow links, so a link to the right file is seen as a link and
  // refused. With the error-code overloads, a file that vanishes between these calls gives false
  // instead of an exception.
  const auto status = std::filesystem::symlink_status(model_path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return false;
  }
  const auto size = std::filesystem::file_size(model_path, error);
  if (error || size != load_measured_checkpoint_settings().checkpoint_bytes) {
    return false;
  }
  const auto modified = std::filesystem::last_write_time(model_path, error);
  if (error) {
    return false;
  }
  // The epoch of file_clock is left to the implementation, so the time is converted to the system
  // clock, which counts from the Unix epoch, before the exact comparison. A copy that did not keep
  // the modification time is not recognised.
  const auto since_epoch = std::chrono::file_clock::to_sys(modified);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch.time_since_epoch())
             .count() == kTalvoModifiedNs;
}

}  // namespace vellumo::engine
