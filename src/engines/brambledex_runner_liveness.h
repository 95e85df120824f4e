#pragma once
// Whether the BrambleDex runner that RuntimeState holds still runs, reaping one that has
// exited on its own.
#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// True while a runner is held in `state.runtime_child` and has not exited. A held runner that
// has exited is reaped here, once: "runtime_exited" {runner_pid, exit_code, was_ready (the
// model_loaded flag at that moment)} goes to the diagnostics log and the slot is left empty,
// so a new runner may be started. Holds the runner lock only for the exit query; never blocks
// on the runner. Errors: "Runtime lock failed"; the operating system's text of a failed exit
// query (the runner stays held). Any thread.
Result<bool> brambledex_runner_alive(core::RuntimeState& state);

}  // namespace vellumo::engines
