#pragma once
// Fixed, measured launch settings for the few model files benchmarked on the reference
// workstation, recognised by file name (ASCII case ignored unless said), size window (bounds
// inclusive), context and machine limits. Presets never fail: a file that cannot be read or a
// name that is not valid text simply does not qualify.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/hardware_info.h"
#include "core/records/runtime_plan.h"
#include "engine/plan/nemotron_cpu_profile.h"

namespace vellumo::engine {

// The Nemotron 74B file at 65536 tokens with 2 or 3 slots: the verified P100/GTX split.
bool nemotron74b_parallel_ok(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                             std::uint32_t context, std::uint32_t slots);

// The Nemotron expert-memory trial: the opt-in on, the Nemotron 74B file at 65536 tokens,
// exactly 2 slots, GPU mode "single", experts in RAM (`n_cpu_moe` not 0) and at least 30 GiB of
// available RAM.
bool nemotron74b_profile_applies(const std::filesystem::path& model_path, std::uint64_t size_bytes,
                                 std::uint32_t context, std::uint32_t plan_slots,
                                 std::string_view gpu_mode, std::uint32_t n_cpu_moe,
                                 std::uint64_t available_ram_bytes, bool opt_in);

// The rationale sentence (with its leading blank) and the inference-log message of the trial.
extern const char* const kNemotronExpertTuningSentence;
extern const char* const kNemotronExpertTuningLog;

// The Nemotron 74B CPU/RAM benchmark preset, for performance mode "speed" or "auto" on a
// machine with 8 cores, 28 GiB available and 48 GiB total: q4_0, batch 512, micro-batch 128,
// 8 decode threads, one slot, prompt cache at most 1024 MiB. True when applied. Pure.
bool apply_nemotron74b_cpu_preset(RuntimePlan& plan, const std::filesystem::path& model_path,
                                  std::uint64_t size_bytes, std::uint32_t context,
                                  const core::HardwareInfo& hardware,
                                  std::string_view performance_mode);

// The CPU/RAM Max Speed candidate: mode exactly "speed", 65536 tokens, a 12 to 14 GiB model,
// 48 GiB total and 28 GiB available RAM, 8 cores. Pure.
bool qualifies_speed_preset(std::uint32_t context, std::uint64_t size_bytes,
                            const core::HardwareInfo& hardware, std::string_view performance_mode);

// The Qwen3.6 P100 preset: the 16 to 18 GiB file at 65536 tokens, GPU mode "single" on a
// CUDA Tesla P100, a GPU plan without experts in RAM and with an f16 KV cache. True when
// applied. Pure.
bool apply_qwen36_p100_preset(RuntimePlan& plan, const std::filesystem::path& model_path,
                              std::uint64_t size_bytes, std::uint32_t context,
                              std::string_view gpu_mode, const core::HardwareInfo& hardware);

// The Qwen3.6 cache trial: `value` (of VELLUMO_QWEN36_CACHE_MIB) is 512, 1024 or 2048 with an
// optional "+", and the available RAM holds it plus 24 GiB. True when applied. Pure.
bool apply_qwen36_cache_trial(RuntimePlan& plan, const std::optional<std::string>& value,
                              std::uint64_t available_ram_bytes);

// The inference-log message of the Qwen3.6 memory profile after the trial was tried.
std::string qwen36_memory_profile_log(const RuntimePlan& plan, bool variable_set,
                                      bool trial_applied);

// True without a projector path; false when `enabled` is off; else whether the file name is
// the Qwen4 vision projector's.
bool is_qwen4_mmproj_file(const std::optional<std::filesystem::path>& projector, bool enabled);

// Only the measured Talvo-v2 file: its exact name, a regular file (not a link) of the recorded
// length and modification time. Reads the file's metadata; blocking.
bool is_talvo_v2_file(const std::filesystem::path& model_path);

}  // namespace vellumo::engine
