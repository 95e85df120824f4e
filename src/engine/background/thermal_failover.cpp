/*
 * Carries out one thermal action on an idle engine: a reload of the same launch under another
 * placement, or a save followed by a stop. The task first repeats the monitor's decision with
 * current values and ends without a log entry if it no longer holds. It then stamps the switch
 * time and the cool-split flag, ahead of the slow work. A reload runs under a launch mode override
 * and may correct the flag once its result is known; a vent leaves the flag alone and clears the
 * override at its end.
 */
#include "engine/background/thermal_failover.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/blocking_call.h"
#include "base/saturating.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/load/model_load_driver.h"
#include "engine/load/unload_slot_save.h"
#include "engine/plan/launch_mode_override.h"
#include "engine/process/engine_stop.h"
#include "gpu/thermal_rules.h"
#include "gpu/vgpu_settings_state.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

using gpu::ThermalAction;

// A request that started 9,999 ms ago still blocks the switch; at 10,000 ms it no longer does.
constexpr std::uint64_t kArrivalQuietMs = 10'000;
constexpr const char* kFailoverStage = "thermal_failover";
constexpr const char* kVentStage = "thermal_vent";

void report(core::RuntimeState& state, const std::string& request_id, core::LogLevel level,
            const char* stage, std::string message) {
  core::push_inference_event(state,
                             core::InferenceLogEntry(request_id, level, stage, std::move(message)));
}

void set_cool_split(core::RuntimeState& state, bool on) {
  (void)state.thermal.write([on](gpu::ThermalState& thermal) { thermal.cool_split_active = on; });
}

// Steps before any change: the task still has its moment and the monitor still wants its
// action. `now` is the wall clock read once for the whole check.
bool still_wanted(const core::RuntimeState& state, const ThermalFailoverInputs& inputs,
                  std::uint64_t now) {
  // A wall clock reading of 0 counts as no usable time: the quiet period could not be judged, so
  // nothing is switched.
  if (state.active_requests.load() != 0 ||
      state.model_loaded.load(std::memory_order_relaxed) == 0 || now == 0 ||
      gpu::elapsed_ms(now, state.last_request_start_ms.load(std::memory_order_relaxed)) <
          kArrivalQuietMs) {
    return false;
  }
  // Settings, profile and thermal state that cannot be read fall back to defaults or empty values,
  // and the rule judges those.
  const gpu::VgpuConfig config = gpu::vgpu_config_or_default(state);
  const auto profile = state.vgpu_active.get().value_or(std::nullopt);
  const gpu::ThermalState thermal = state.thermal.get().value_or(gpu::ThermalState{});
  // Moves the time since the last switch on to now: 300,000 ms at the spawn and a spawn 2,000 ms
  // ago give 302,000. If the wall clock went backwards, the spawn's value is kept, since the
  // unsigned subtraction would wrap to a huge number.
  const std::uint64_t elapsed = now < inputs.spawned_at_ms
                                    ? inputs.elapsed_ms
                                    : saturating_add(inputs.elapsed_ms, now - inputs.spawned_at_ms);
  // The fixed arguments rest on the checks above: no request in flight and a model ready.
  // `loading` is false although the model-operation flag is set, because that claim is this task's
  // own.
  return gpu::thermal_failover_step(config, profile, thermal, /*busy=*/false, /*ready=*/true,
                                    /*loading=*/false, elapsed) == inputs.action;
}

// Called before the task's first suspension, so a reader of the state during a long reload already
// sees the new switch time. CPU failover and vent leave the cool-split flag as it was.
void mark_switch(core::RuntimeState& state, ThermalAction action, std::uint64_t now) {
  state.last_thermal_action_ms.store(now, std::memory_order_relaxed);
  if (action == ThermalAction::cool_split) {
    set_cool_split(state, true);
  } else if (action == ThermalAction::gpu_recovery) {
    (void)state.thermal.write([](gpu::ThermalState& thermal) {
      // Both fields change in one write. Zeroing the streak makes the count of cool time start
      // over after the recovery.
      thermal.cool_split_active = false;
      thermal.cool_streak_ms = 0;
    });
  }
}

// Here and in the two mappings below, the default case means GPU recovery: the task turns away
// `none` and sends `vent` elsewhere, so only the three reloading actions arrive.
const char* reload_notice(ThermalAction action) {
  switch (action) {
    case ThermalAction::cool_split:
      return "GPU is thermally throttling; reloading the SAME GGUF with a cooler split (trunk "
             "stays on the GPU, more expert layers move to system RAM). No in-flight stream is "
             "moved.";
    case ThermalAction::cpu_failover:
      return "GPU is at the critical tier; idle failover to the SAME GGUF on CPU + RAM "
             "started. No in-flight stream will be moved.";
    default:
      return "GPU has been cool for several minutes; moving the SAME GGUF back from CPU + RAM "
             "to the GPU. The saved KV prefix is restored, so no prompt is re-prefilled.";
  }
}

const char* ready_prefix(ThermalAction action) {
  switch (action) {
    case ThermalAction::cool_split:
      return "Cool GPU split ready: ";
    case ThermalAction::cpu_failover:
      return "CPU/RAM failover ready: ";
    default:
      return "GPU recovery ready: ";
  }
}

// The override the load sequence reads for each reloading action.
std::uint8_t override_for(ThermalAction action) {
  switch (action) {
    case ThermalAction::cool_split:
      return 1;
    case ThermalAction::cpu_failover:
      return 2;
    default:
      return 3;
  }
}

// A missing or unreadable plan counts as not derated, so a cool split then ends in the "no cooler
// split" branch.
bool plan_is_derated(const core::RuntimeState& state) {
  return state.runtime_plan
      .read([](const std::optional<RuntimePlan>& plan) { return plan && plan->thermal_derate; })
      .value_or(false);
}

boost::asio::awaitable<void> reload(std::shared_ptr<core::RuntimeState> state,
                                    const ThermalFailoverInputs& inputs,
                                    const std::string& request_id, LoadTiming waits) {
  report(*state, request_id, core::LogLevel::warning, kFailoverStage, reload_notice(inputs.action));
  // The running engine already has this same launch, so the reload must not settle for reusing it;
  // only a new start can change the placement.
  ModelLoadRequest load{.launch = inputs.request,
                        .request_id = request_id,
                        .load_epoch = state->load_epoch.load(),
                        .skip_reuse = true,
                        .waits = waits};
  // Declared outside the block so that the result outlives the override, which is released as soon
  // as the load ends and before anything is reported.
  Result<std::string> outcome;
  {
    const LaunchModeOverride held(state->load_fallback, override_for(inputs.action));
    outcome = co_await drive_model_load(state, std::move(load));
  }
  if (!outcome) {
    // Clears the flag after a failure of any of the three reloads. The switch time from
    // mark_switch is not rolled back, so a failed attempt still counts as the last switch.
    set_cool_split(*state, false);
    report(*state, request_id, core::LogLevel::error, kFailoverStage,
           fmt::format("Thermal failover did not complete: {}; retry after cooling or select "
                       "CPU/RAM manually",
                       outcome.error()));
    co_return;
  }
  // mark_switch has set the flag already; setting it again covers a change made during the awaited
  // load. The load itself succeeded, so its text is appended to the warning.
  if (inputs.action == ThermalAction::cool_split && !plan_is_derated(*state)) {
    // Nothing could move off the GPU: count the cooler split as used, so the next critical
    // sample vents or fails over instead of reloading the same placement every 2 minutes.
    set_cool_split(*state, true);
    report(*state, request_id, core::LogLevel::warning, kFailoverStage,
           fmt::format("No cooler GPU split is available for this GGUF: the reload planned no "
                       "derate, so the next critical sample vents the GPU or fails over to "
                       "CPU + RAM. {}",
                       *outcome));
    co_return;
  }
  report(*state, request_id, core::LogLevel::success, kFailoverStage,
         ready_prefix(inputs.action) + *outcome);
}

boost::asio::awaitable<void> save_slot_for_vent(std::shared_ptr<core::RuntimeState> state) {
  auto target = current_slot_cache_target(*state);
  if (!target || session_snapshot_cache_enabled()) {
    co_return;
  }
  const std::string save_id = state->next_request_id();
  // Built before `target` is moved into the save below. A file name "a.bin" gives "a.bin-staging"
  // in the same directory.
  const auto staging = target->directory / (target->file_name + "-staging");
  const auto saved = co_await save_slot_before_unload(state, save_id, std::move(*target));
  // The result is nested: an empty outer value and a success inside it both end here, and only a
  // present error goes on to the cleanup.
  if (!saved || *saved) {
    co_return;
  }
  std::error_code ignored;
  // The error_code overload does not throw on a file system error, so a failed removal cannot keep
  // the save's own error from being logged.
  std::filesystem::remove(staging, ignored);
  report(*state, save_id, core::LogLevel::error, "kv_slot_cache",
         "KV slot save before the vent failed: " + saved->error());
}

boost::asio::awaitable<void> vent(std::shared_ptr<core::RuntimeState> state,
                                  const std::string& request_id) {
  // Both saves come before the stop because they need the engine's live conversation and slot. A
  // failed slot save is logged and the vent goes on, since cooling the card does not depend on it.
  co_await checkpoint_session_before_unload(state, request_id);
  co_await save_slot_for_vent(state);
  auto stop = [&state] { return stop_managed_llama_server(*state); };
  const auto stopped = co_await run_blocking(state->blocking, std::move(stop));
  if (!stopped) {
    report(*state, request_id, core::LogLevel::error, kVentStage,
           "Venting the GPU failed: " + stopped.error());
  } else if (*stopped) {
    report(*state, request_id, core::LogLevel::warning, kVentStage,
           fmt::format("GPU stayed at the critical tier with the derated split: unloaded engine "
                       "PID {} so the card can cool. The next request reloads the same GGUF "
                       "onto the GPU (CPU + RAM is roughly ten times slower to prefill, so it "
                       "is not used unless you enable it).",
                       **stopped));
  }
  // Reached after a failed stop as well. A leftover override of 2 would put the next load on CPU +
  // RAM, against what the notice above promises.
  state->load_fallback.store(0, std::memory_order_relaxed);
}

}  // namespace

boost::asio::awaitable<void> thermal_failover_task(std::shared_ptr<core::RuntimeState> state,
                                                   core::LoadBusyClaim /*claim*/,
                                                   ThermalFailoverInputs inputs, const Clock& clock,
                                                   LoadTiming waits) {
  // The claim is a parameter of the coroutine frame: it is released when the task ends.
  const std::uint64_t now = clock.wall_epoch_ms();
  // `none` is refused by name because still_wanted would agree with it whenever the rule also
  // answers `none`. The same `now` serves the check and the stamp, so the recorded switch time is
  // the moment that was judged.
  if (inputs.action == ThermalAction::none || !still_wanted(*state, inputs, now)) {
    co_return;
  }
  mark_switch(*state, inputs.action, now);
  const std::string request_id = state->next_request_id();
  if (inputs.action == ThermalAction::vent) {
    co_await vent(state, request_id);
  } else {
    co_await reload(state, inputs, request_id, waits);
  }
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
