#pragma once
// The idle gates of the runtime switches, the model choice and the power set-up: nothing may be
// using the main runtime, in flight or waiting, and no engine the application owns may run.
#include "base/error.h"
#include "core/settings/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

// Refuses with "Wait for the active request or model operation to finish." while the state
// counts requests in flight, or the request queue (a snapshot of capacity 1) holds an active
// or a waiting request or has admission paused; otherwise succeeds. Changes nothing; takes the
// queue's lock for the one snapshot. Any thread.
Result<void> require_runtime_idle(core::RuntimeState& state);

// require_runtime_idle(), then "Unload the current model before choosing another model or
// runtime." while a model is loaded, then each owned engine slot (managed engine, Fenn4,
// BrambleDex), one lock at a time: a child that still runs refuses with "Unload the current
// runtime before choosing another model.", one that has exited is reaped and its slot emptied.
// Errors besides those: "Runtime lock failed" (a poisoned slot), the exit query's text. Any
// thread; never holds two slot locks at once.
Result<void> require_no_engine_running(core::RuntimeState& state);

// Whether the BrambleDex runtime slot holds a child that has not exited (the slot is not
// cleared). Errors: "Runtime lock failed", "Worker status unavailable" (the exit query failed).
Result<bool> owned_runtime_alive(core::RuntimeState& state);

// Success for the local runtime modes "local", "tandrel2" and "brambledex"; any other mode
// answers "Select a local runtime before choosing a GGUF.". Pure.
Result<void> require_local_runtime(const core::ConfiguredMode& mode);

}  // namespace vellumo::catalog
