#include "gpu/thermal_actions.h"

#include "core/runtime_state.h"
#include "gpu/thermal_rules.h"

namespace vellumo::gpu {

namespace {

constexpr std::uint64_t kMsPerMinute = 60'000;

bool plan_already_derated(const core::RuntimeState& state) {
  return state.runtime_plan
      .read([](const std::optional<engine::RuntimePlan>& plan) {
        return plan && plan->thermal_derate;
      })
      .value_or(false);
}

bool model_and_handle_present(const core::RuntimeState& state) {
  const bool model = state.loaded_model
                         .read([](const std::optional<engine::LoadedModelRequest>& loaded) {
                           return loaded.has_value();
                         })
                         .value_or(false);
  const bool handle = state.app_handle
                          .read([](const std::shared_ptr<core::EventSink>& sink) {
                            return sink != nullptr;
                          })
                          .value_or(false);
  return model && handle;
}

bool model_operation_running(const core::RuntimeState& state) {
  return state.load_busy.load() != 0;
}

}  // namespace

RuleOutcome start_thermal_action(core::RuntimeState& state, ThermalAction action,
                                 const Clock& clock) {
  if (action == ThermalAction::none) {
    return RuleOutcome::nothing;
  }
  if (action == ThermalAction::cool_split && plan_already_derated(state)) {
    (void)state.thermal.write([](ThermalState& thermal) { thermal.cool_split_active = true; });
    return RuleOutcome::cool_split_marked;
  }
  const bool may_start = thermal_action_may_start(
      action, clock.wall_epoch_ms(), state.last_thermal_action_ms.load(std::memory_order_relaxed),
      state.last_request_start_ms.load(std::memory_order_relaxed), state.active_requests.load());
  if (!may_start || !model_and_handle_present(state) || model_operation_running(state)) {
    return RuleOutcome::nothing;
  }
  return RuleOutcome::due;
}

RuleOutcome check_idle_unload(core::RuntimeState& state, std::optional<std::uint32_t> temperature_c,
                              std::optional<bool> throttled, const Clock& clock) {
  const auto config = state.vgpu_config.get();
  if (!config || config->idle_unload_minutes == 0) {
    return RuleOutcome::nothing;
  }
  if (state.model_loaded.load(std::memory_order_relaxed) == 0 ||
      model_operation_running(state) || state.active_requests.load() != 0 ||
      state.load_fallback.load(std::memory_order_relaxed) != 0) {
    return RuleOutcome::nothing;
  }
  const std::uint64_t now = clock.wall_epoch_ms();
  const std::uint64_t idle_since = state.last_request_end_ms.load(std::memory_order_relaxed);
  if (idle_since == 0) {
    state.last_request_end_ms.store(now, std::memory_order_relaxed);
    return RuleOutcome::idle_clock_started;
  }
  const std::uint64_t after_ms =
      std::uint64_t{idle_unload_after_minutes(*config, temperature_c, throttled)} * kMsPerMinute;
  return elapsed_ms(now, idle_since) >= after_ms ? RuleOutcome::due : RuleOutcome::nothing;
}

}  // namespace vellumo::gpu
