#pragma once
// The background services that the shell's setup hook starts once it has registered the
// default decision script, stored the app handle in core::RuntimeState, titled the window and built
// the tray.
#include "app/startup.h"
#include "core/async_runtime.h"

namespace vellumo::app {

// Starts, in this order, each once and detached (nobody waits for any of them; they run until
// the process ends), each with its own shared reference to the state:
//   the HTTP API (serve_local_api), the thermal monitor thread, the idle prefix prefill, the
//   continuity supervisor, the safe auto-start of the last model (tasks on the async run time),
//   the background update checks, and the Fenn4 auto-start only when the backend mode, read
//   under the configuration's read lock at this moment, is exactly "fenn4" (a poisoned lock
//   skips it without a message).
// Returns once everything is started; the tasks may already run meanwhile. A task that lets an
// exception escape is reported on standard error as "<task> failed: <what>". Called once, on
// the main thread. REQUIRES: `runtime` outlives the services.
void start_background_services(const ManagedStates& states, core::AsyncRuntime& runtime);

}  // namespace vellumo::app
