#pragma once
// Stopping the managed llama-server and clearing the records that describe it.
//
// Lock order: the engine child lock (RuntimeState::llama_child) first, held throughout; then,
// one at a time, the active GPU profile, the session snapshot record and the loaded-model
// record. Any other code that takes the engine child lock together with one of these takes
// the engine child lock first.
#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Under the engine child lock: when a child is recorded, ends it (SIGKILL / TerminateProcess
// with exit code 1; a child that has already exited is only reaped), waits for it and drops
// it; then, whether or not a child was recorded, empties the slot and clears in this order
// the active GPU profile, the model-ready flag, the pending session snapshot record (skipped
// without a message when its lock is poisoned) and the loaded-model record.
// Answers the process id of the child that was recorded, or none.
// Errors: "Runtime process lock failed"; "Cannot inspect llama-server PID <pid>: <error>";
// "Cannot inspect PID <pid>: <error>" (asked again after a refused termination); "Cannot stop
// llama-server PID <pid>: <error>"; "Cannot wait for llama-server PID <pid>: <error>" (after
// each of these the child stays recorded and no record is cleared); "Virtual GPU active lock
// failed", "Loaded model lock failed" (the slot is already empty; later records keep their
// values). The caller advances the load epoch itself when loads in flight must notice.
// Blocks until the child has ended: async callers run it on the blocking pool.
Result<std::optional<std::uint32_t>> stop_managed_llama_server(core::RuntimeState& state);

// Under the engine child lock: `port` paired with the recorded engine child's process id;
// none when no child is recorded or the lock is poisoned. Any thread.
std::optional<std::pair<std::uint16_t, std::uint32_t>> engine_child_pid(core::RuntimeState& state,
                                                                        std::uint16_t port);

}  // namespace vellumo::engine
