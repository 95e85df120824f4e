/*
 * Carries out what the thermal and idle rules decide: it checks the gates against the shared
 * RuntimeState and starts a background task. Both entry points end in claim_and_spawn(), so a
 * thermal action and an idle unload compete for the same load_busy flag and cannot both hold it.
 * The cheap checks come first and the claim last, because only the claim settles a race between
 * threads.
 */
#include "gpu/thermal_actions.h"

#include "core/runtime_state.h"
#include "core/spawn_service.h"
#include "engine/background/idle_unload.h"
#include "engine/background/thermal_failover.h"
#include "gpu/thermal_rules.h"

namespace vellumo::gpu {

namespace {

constexpr std::uint64_t kMsPerMinute = 60'000;

// No plan and a poisoned lock both answer false, which sends a cool split through the normal
// gates.
bool plan_already_derated(const core::RuntimeState& state) {
  return state.runtime_plan
      .read([](const std::optional<engine::RuntimePlan>& plan) {
        return plan && plan->thermal_derate;
      })
      .value_or(false);
}

// The running engine's launch when the application handle is set too; none when either is
// missing or its lock is poisoned.
std::optional<engine::LoadedModelRequest> loaded_model_with_handle(
    const core::RuntimeState& state) {
  const bool handle = state.app_handle
                          .read([](const std::shared_ptr<core::EventSink>& sink) {
                            return sink != nullptr;
                          })
                          .value_or(false);
  if (!handle) {
    return std::nullopt;
  }
  return state.loaded_model.get().value_or(std::nullopt);
}

// The host keeps the state alive for the whole run, so a task may share it without owning.
std::shared_ptr<core::RuntimeState> unowned(core::RuntimeState& state) {
  // The aliasing constructor with an empty owner gives a pointer that never deletes the state. Its
  // use count is 0, so a weak_ptr made from it is expired at once.
  return std::shared_ptr<core::RuntimeState>(std::shared_ptr<void>(), &state);
}

// Claims the model-operation flag and spawns the task `make_task(claim)` makes, which releases
// the flag when it ends. `due` without an async run time to start on; nothing when the flag is
// already taken.
template <class MakeTask>
RuleOutcome claim_and_spawn(core::RuntimeState& state, const char* name, MakeTask make_task) {
  // Tested before the claim, so the answer `due` leaves load_busy untouched.
  if (!state.executor) {
    return RuleOutcome::due;
  }
  // The callers have already looked at the flag, but another thread may have taken it since.
  auto claim = state.try_claim_load_busy();
  if (!claim) {
    return RuleOutcome::nothing;
  }
  core::spawn_service(state.executor, name, make_task(std::move(*claim)));
  return RuleOutcome::started;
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
  // This comes before the time gates because no reload is needed. Once the mark is set, the rules
  // stop asking for a cool split and can move on to a stronger action at the critical tier.
  if (action == ThermalAction::cool_split && plan_already_derated(state)) {
    (void)state.thermal.write([](ThermalState& thermal) { thermal.cool_split_active = true; });
    return RuleOutcome::cool_split_marked;
  }
  const bool may_start = thermal_action_may_start(
      action, clock.wall_epoch_ms(), state.last_thermal_action_ms.load(std::memory_order_relaxed),
      state.last_request_start_ms.load(std::memory_order_relaxed), state.active_requests.load());
  if (!may_start) {
    return RuleOutcome::nothing;
  }
  auto loaded = loaded_model_with_handle(state);
  if (!loaded || model_operation_running(state)) {
    return RuleOutcome::nothing;
  }
  // One reading serves both elapsed_ms and spawned_at_ms, so the two values agree.
  const std::uint64_t now = clock.wall_epoch_ms();
  engine::ThermalFailoverInputs inputs{
      .request = std::move(*loaded),
      .elapsed_ms =
          elapsed_ms(now, state.last_thermal_action_ms.load(std::memory_order_relaxed)),
      .spawned_at_ms = now,
      .action = action};
  // The lambda runs before claim_and_spawn() returns, so `inputs` is still alive when it is moved
  // into the task.
  return claim_and_spawn(state, "thermal_failover_task", [&](core::LoadBusyClaim claim) {
    return engine::thermal_failover_task(unowned(state), std::move(claim), std::move(inputs),
                                         clock);
  });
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
  // Without this start value the idle time would count from 1970 and the model would be unloaded
  // at once.
  if (idle_since == 0) {
    state.last_request_end_ms.store(now, std::memory_order_relaxed);
    return RuleOutcome::idle_clock_started;
  }
  const std::uint32_t minutes = idle_unload_after_minutes(*config, temperature_c, throttled);
  // Widening to 64 bits first keeps a large setting from wrapping; 2 minutes give 120,000 ms.
  if (elapsed_ms(now, idle_since) < std::uint64_t{minutes} * kMsPerMinute) {
    return RuleOutcome::nothing;
  }
  return claim_and_spawn(state, "idle_unload_task", [&](core::LoadBusyClaim claim) {
    return engine::idle_unload_task(unowned(state), std::move(claim), minutes);
  });
}

}  // namespace vellumo::gpu
