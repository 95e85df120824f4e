/*
 * Turns answers with measured rates into benchmark samples and keeps the saved settings file in
 * step with the settings and samples held in RuntimeState. Both ways in change memory first and
 * then have the file rewritten from that state through vgpu_settings_writer: a settings change
 * returns the result of the write, while a sample's write is posted and its failure only logged.
 * Since a rewrite reads settings and samples afresh, neither path has to pass on the other's half.
 */
#include "gpu/vgpu_settings_state.h"

#include <cmath>
#include <utility>

#include "base/log.h"
#include "gpu/vgpu_settings_file.h"

namespace vellumo::gpu {

namespace {

// The finite test matters for infinity, which would pass the comparison with zero; NaN would fail
// either way.
bool is_measured_rate(const std::optional<double>& rate) {
  return rate && std::isfinite(*rate) && *rate > 0.0;
}

// Both rates measured by the engine, neither estimated, so the sample describes the hardware.
bool has_benchmark_rates(const core::InferenceMetrics& m) {
  return !m.prompt_rate_estimated && !m.completion_rate_estimated &&
         is_measured_rate(m.prompt_tokens_per_second) &&
         is_measured_rate(m.completion_tokens_per_second);
}

class BenchmarkListener final : public core::AnswerListener {
 public:
  void on_answer(core::RuntimeState& state, const core::InferenceLogEntry& entry) const override {
    // Tested first because the sample built below dereferences both rates; a rejected answer also
    // takes no lock.
    if (!has_benchmark_rates(entry.metrics)) {
      return;
    }
    // Each copied under its own read lock, one after the other.
    const auto model = state.loaded_model.get();
    // The outer test covers a failed lock, the inner one the absence of a loaded model.
    if (!model || !*model) {
      return;
    }
    const auto placement = state.vgpu_active.get();
    if (!placement || !*placement) {
      return;
    }
    record_benchmark_sample(state, BenchmarkSample{
                                       .model = (*model)->model_path,
                                       .context = (*model)->context,
                                       .profile = (*placement)->profile,
                                       .prompt_tps = *entry.metrics.prompt_tokens_per_second,
                                       .generation_tps = *entry.metrics.completion_tokens_per_second,
                                       .ttft_ms = entry.ttft_ms,
                                       .timestamp_ms = entry.timestamp_ms,
                                   });
  }
};

}  // namespace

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
  // Installed before the store, because store_vgpu_settings reads the settings back from state and
  // would otherwise save the previous ones.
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
    // Start-up does not shorten the list it read, so more than one may go: 250 loaded samples plus
    // this one make 251, and the oldest 51 are erased.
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

std::shared_ptr<const core::AnswerListener> benchmark_listener() {
  return std::make_shared<const BenchmarkListener>();
}

}  // namespace vellumo::gpu
