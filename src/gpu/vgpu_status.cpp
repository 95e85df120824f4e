/*
 * Assembles one status snapshot by copying or summarising each piece of RuntimeState in turn, with
 * a default where a lock fails. The loaded model's text and context select the benchmarks, which
 * give a provisional GPU and CPU choice; only in mode "auto" is that choice then checked against
 * live memory and sensor readings. The resulting target is finally compared with the active
 * profile to tell whether a reload is pending.
 */
#include "gpu/vgpu_status.h"

#include <utility>

#include "engine/gpu_placement/auto_gpu_mode.h"
#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/vgpu_settings_state.h"

namespace vellumo::gpu {

namespace {

// The model text and context the benchmarks are looked up by: empty and 0 without a model.
struct LoadedModelKey {
  bool loaded = false;
  std::string model;
  std::uint32_t context = 0;
};

LoadedModelKey loaded_model_key(const core::RuntimeState& state) {
  // A failed lock and an empty slot both end as no model loaded.
  const auto loaded = state.loaded_model.get().value_or(std::nullopt);
  return loaded ? LoadedModelKey{true, loaded->model_path, loaded->context} : LoadedModelKey{};
}

struct AutoChoices {
  std::string gpu = "single";
  std::string cpu = "cpu-ram";
};

AutoChoices auto_choices(core::RuntimeState& state, const LoadedModelKey& key) {
  return state.benchmarks
      .with([&](const std::vector<BenchmarkSample>& samples) {
        // Both choices come from one locked visit, so they rest on the same list of samples.
        return AutoChoices{.gpu = engine::resolve_auto_gpu_mode(samples, key.model, key.context),
                           .cpu = engine::resolve_auto_cpu_mode(samples, key.model, key.context)};
      })
      .value_or(AutoChoices{});
}

// The choice of mode "auto" with the GPUs as they are now.
std::string confirmed_auto_choice(const VgpuConfig& config, const AutoChoices& choices,
                                  const Timing& timing) {
  const auto memory = query_gpu_memory(timing).value_or(std::vector<GpuMemoryRow>{});
  const auto sensors = query_gpu_telemetry(timing).value_or(std::vector<GpuTelemetry>{});
  // Comes before the thermal check and overrides the benchmark choices, the CPU one included.
  if (engine::p100_cooling_unverified(config, memory)) {
    return "cpu-ram";
  }
  // With warning 75 and critical 85, the limit is 75 under thermal protection and 85 without it.
  const std::uint32_t limit = config.thermal_protection ? config.warning_c : config.critical_c;
  return engine::confirm_auto_gpu_mode(choices.gpu, memory, engine::thermal_rows(sensors), limit,
                               choices.cpu);
}

}  // namespace

VirtualGpuStatus vgpu_status(core::RuntimeState& state, const Timing& timing) {
  VirtualGpuStatus status{.config = vgpu_config_or_default(state),
                                .active = state.vgpu_active.get().value_or(std::nullopt),
                                .thermal = state.thermal.get().value_or(ThermalState{})};
  const LoadedModelKey key = loaded_model_key(state);
  status.benchmarks = state.benchmarks
                          .with([&](const std::vector<BenchmarkSample>& samples) {
                            return summarize_benchmarks_by_profile(samples, key.model,
                                                                   key.context);
                          })
                          .value_or(std::vector<BenchmarkSummary>{});
  const AutoChoices choices = auto_choices(state, key);
  const bool automatic = status.config.mode == "auto";
  status.auto_choice = automatic ? confirmed_auto_choice(status.config, choices, timing)
                                 : choices.gpu;
  const std::string& target = automatic ? status.auto_choice : status.config.mode;
  // With "single" active and "hybrid" as the target this is true; without a loaded model or an
  // active placement it stays false.
  status.pending_reload = key.loaded && status.active && status.active->profile != target;
  status.active_requests = state.active_requests.load();
  return status;
}

}  // namespace vellumo::gpu
