#pragma once
// The request-end hook of the GPU subsystem.
#include "base/clock.h"
#include "gpu/thermal_actions.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gpu {

// Runs once when a forwarded gateway request ends (after its native drain, when one ran):
// stores the wall-clock time of `clock` as the last request end (the idle clock) and lowers
// the in-flight request count by one (never below 0). When that leaves no request in flight,
// no model operation runs and no request waits in the queue, the thermal action rule runs
// once more (not busy, not loading, on copies of the settings, the active profile and the
// thermal state; poisoned locks give the defaults, no profile and the start state) and a due
// action goes to start_thermal_action(); its outcome is answered. Never fails; any thread.
RuleOutcome on_request_finished(core::RuntimeState& state, const Clock& clock = system_clock());

}  // namespace vellumo::gpu
