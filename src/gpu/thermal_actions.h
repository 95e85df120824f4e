#pragma once
// The thermal monitor's rules that act on RuntimeState: the start gate of a thermal action
// and the idle-unload rule. Each takes the state's locks one at a time, for a copy.
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "gpu/thermal_action.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gpu {

// What a rule did.
enum class RuleOutcome {
  nothing,            // no action asked for, or a gate held it back
  cool_split_marked,  // the running plan is already derated: coolSplitActive set, no reload
  idle_clock_started, // the idle clock was 0 and now reads the current time
  due,                // every gate passed, but the state has no async run time to start on
  started,            // every gate passed: the flag is claimed and the task spawned
};

// The start gate of `action`: a cool split on an engine whose plan is already derated only
// marks coolSplitActive (skipped on a poisoned thermal lock). Otherwise the action is due when
// thermal_action_may_start() holds at the time of `clock` (against the last thermal switch
// and the last request arrival), a model is loaded and the application handle is set (poisoned
// locks count as absent), and no model operation runs (load_busy clear). A due action claims
// load_busy and spawns the thermal failover task on the state's async run time, which
// releases the flag when it ends; a state without a run time starts nothing (`due`).
// REQUIRES: `clock` outlives a started task. Any thread.
RuleOutcome start_thermal_action(core::RuntimeState& state, ThermalAction action,
                                 const Clock& clock = system_clock());

// The idle-unload rule after a monitor cycle with the sampled temperature and throttle flag
// (both absent without a sample): nothing while idleUnloadMinutes is 0 (or the settings lock
// is poisoned), no model is ready, a model operation or a request runs, or a launch mode
// override is set. An idle clock of 0 is started at the time of `clock`. The unload is due
// once the idle clock is idle_unload_after_minutes() old and load_busy is clear: it claims
// load_busy and spawns the idle unload task on the state's async run time, which releases the
// flag when it ends; a state without a run time starts nothing (`due`). Any thread.
RuleOutcome check_idle_unload(core::RuntimeState& state, std::optional<std::uint32_t> temperature_c,
                              std::optional<bool> throttled, const Clock& clock = system_clock());

}  // namespace vellumo::gpu
