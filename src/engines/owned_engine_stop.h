#pragma once
// Stopping the BrambleDex runner the application started. It ends only the process tree its slot
// in RuntimeState holds; a process the application did not start is never touched (the Fenn4
// engine's stop is in fenn4/fenn4_stop.h).
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// The BrambleDex runner's stop, in this order: runtime_change_counter (the engine epoch) is
// raised before any lock, so a start in progress gives up; then, under the runner lock
// (RuntimeState::runtime_child) for the whole stop, a held runner gets "runtime_stop_requested"
// {runner_pid}, its standard input is closed (the runner ends at the end of its input), it is
// asked every `timing.brambledex_stop_poll` whether it has ended, and its whole process group is
// killed once `timing.brambledex_stop_grace` has passed; "runtime_stop_completed" {runner_pid,
// exit_code, forced} follows. Then the slot is emptied, the maintenance credential is
// withdrawn, the desktop credential (apiKey) is blanked while "brambledex" is the backend mode,
// the verified slot figures go back to 1 and model_loaded is cleared (a poisoned credential or
// configuration lock leaves that item alone). Answers the stopped runner's process id, none when
// no runner was held. Errors: "Runtime lock failed" (only the epoch was raised); the system's
// text of a failed exit query, kill or wait (the runner stays held, its input closed).
// Blocks until the runner has ended: async callers use the blocking pool.
Result<std::optional<std::uint32_t>> stop_runtime_process(core::RuntimeState& state,
                                                          const Timing& timing = {});

}  // namespace vellumo::engines
