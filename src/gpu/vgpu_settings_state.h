#pragma once
// The virtual-GPU settings and benchmark list of RuntimeState, and keeping virtual-gpu.json in
// step with them. The settings lock and the benchmark lock are never held together, and
// neither is held during file I/O.
#include <memory>

#include "base/error.h"
#include "core/inference_log/answer_listener.h"
#include "core/records/vgpu_config.h"
#include "core/runtime_state.h"

namespace vellumo::gpu {

// The most samples kept; an append drops the oldest beyond it.
inline constexpr std::size_t kMaxBenchmarkSamples = 200;

// A copy of the settings, or the default VgpuConfig when the lock is poisoned.
VgpuConfig vgpu_config_or_default(const core::RuntimeState& state);

// Saves the current settings and samples with settings version 1.
// Errors: "Virtual GPU settings lock failed", "Virtual GPU benchmark lock failed", and those of
// save_vgpu_settings().
Result<void> store_vgpu_settings(core::RuntimeState& state);

// Validates `config`, installs it and stores the file on the calling thread, in turn with the
// writes of RuntimeState::vgpu_settings_writer. Errors: the validation text (nothing changes),
// "Virtual GPU settings lock failed" (nothing changes), a store error (the new settings stay in
// force in memory). Blocking (file I/O).
Result<void> apply_vgpu_config(core::RuntimeState& state, const VgpuConfig& config);

// Appends `sample` (keeping the newest kMaxBenchmarkSamples) and posts the store of the file to
// RuntimeState::vgpu_settings_writer; a failure is printed to standard error as "Could not
// persist Virtual GPU benchmark: <error>" and the sample stays in memory. A poisoned benchmark
// lock skips the append (and the store then fails). Never waits for the disk; called from the
// thread that logs the finished response.
void record_benchmark_sample(core::RuntimeState& state, BenchmarkSample sample);

// The benchmark samples' listener on the inference log: an answer whose prompt and completion
// rates were both measured (neither estimated), positive and finite, while a model is loaded
// on a known virtual-GPU placement, is recorded as a sample (record_benchmark_sample) of that
// model, context and profile with its rates, time to first token and timestamp.
std::shared_ptr<const core::AnswerListener> benchmark_listener();

}  // namespace vellumo::gpu
