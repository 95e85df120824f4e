#include "gpu/vgpu_settings_state.h"

#include <utility>

#include "base/log.h"
#include "gpu/vgpu_settings_file.h"

namespace vellumo::gpu {

VgpuConfig vgpu_config_or_default(const core::RuntimeState& state) {
  return state.vgpu_config.get().value_or(VgpuConfig{});
}

Result<void> store_vgpu_settings(core::RuntimeState& state) {
  auto config = state.vgpu_config.get();
  if (!config) {
    return fail(config.error());
  }
  auto benchmarks = state.benchmarks.get();
  if (!benchmarks) {
    return fail(benchmarks.error());
  }
  return save_vgpu_settings(VirtualGpuSettingsFile{.config = std::move(*config),
                                                   .benchmarks = std::move(*benchmarks),
                                                   .settings_version = kVgpuSettingsVersion});
}

Result<void> apply_vgpu_config(core::RuntimeState& state, const VgpuConfig& config) {
  if (auto valid = validate_vgpu_config(config); !valid) {
    return valid;
  }
  if (auto installed = state.vgpu_config.set(config); !installed) {
    return installed;
  }
  Result<void> stored;
  state.vgpu_settings_writer.run_now([&] { stored = store_vgpu_settings(state); });
  return stored;
}

void record_benchmark_sample(core::RuntimeState& state, BenchmarkSample sample) {
  // A poisoned lock skips the append; the store below then reports the lock failure.
  (void)state.benchmarks.with([&](std::vector<BenchmarkSample>& samples) {
    samples.push_back(std::move(sample));
    if (samples.size() > kMaxBenchmarkSamples) {
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(
                                                           samples.size() - kMaxBenchmarkSamples));
    }
  });
  // Reads the fields when it runs, so the last rewrite saves the newest samples and settings.
  state.vgpu_settings_writer.post([&state] {
    if (auto stored = store_vgpu_settings(state); !stored) {
      log_error("Could not persist Virtual GPU benchmark: {}", stored.error());
    }
  });
}

}  // namespace vellumo::gpu
