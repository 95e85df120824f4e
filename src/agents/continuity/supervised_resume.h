#pragma once
// One supervised resume: a Hermes run for a task whose launch begin_resume_attempt has
// reserved, from the checks before the start to the recorded result.
#include "agents/continuity/task.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::agents {

// Runs Hermes once on `task` (as its reservation saved it, generation g) and records the result
// with record_resume_result. When hermes_can_resume refuses (workspace, Hermes or the loaded
// model unusable), or the query file cannot be written, the run is recorded as failed without
// starting anything. Otherwise Hermes starts from its argument vector with the null device as
// its standard streams, the query file is deleted once it has ended, and the run succeeded when
// it exited with code 0. A run still going after timing.hermes_run_watchdog has its process
// tree ended and counts as failed. Reports on standard error, one "Continuity resume <id> ..."
// line per failure; answers nothing.
// Blocking for the whole run: call it on the blocking pool.
// REQUIRES: state.continuity_store is set.
void run_supervised_resume(core::RuntimeState& state, const Task& task, const Timing& timing);

}  // namespace vellumo::agents
