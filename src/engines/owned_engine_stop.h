#pragma once
// Stopping the alternative engines the application started: the BrambleDex runner and Fenn4.
// Each ends only the process tree its slot in RuntimeState holds; a process the application
// did not start is never touched.
#include <cstdint>
#include <optional>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Under the runner lock (RuntimeState::runtime_child): ends the recorded runner's process tree,
// waits for it and empties the slot. Answers the runner's process id, none when no runner is
// recorded (nothing to stop). Errors: "Runtime lock failed"; "Cannot stop BrambleDex runner PID
// <pid>: <error>"; "Cannot wait for BrambleDex runner PID <pid>: <error>" (the runner then
// stays recorded). Blocks until the runner has ended: async callers use the blocking pool.
Result<std::optional<std::uint32_t>> stop_runtime_process(core::RuntimeState& state);

// The same for the Fenn4 engine the application started (RuntimeState::fenn4_child). Errors:
// "Fenn4 process lock failed"; "Cannot stop owned Fenn4 PID <pid>: <error>"; "Cannot confirm
// Fenn4 PID <pid> shutdown: <error>".
Result<std::optional<std::uint32_t>> stop_owned_fenn4_process(core::RuntimeState& state);

}  // namespace vellumo::engines
