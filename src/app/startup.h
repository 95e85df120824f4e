#pragma once
// Start-up up to the shell: reads the settings files the shared state starts from and builds
// the three managed states. main() hands them to the window host, whose setup hook later
// starts the background services (setup_services.h).
#include <memory>

#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/managed_states.h"
#include "core/runtime_state.h"

namespace vellumo::app {

using core::ManagedStates;

// What start-up writes. The application records its start and writes normalised settings
// back (`all`); a tool that only borrows the settings (vellumo-cmd) writes nothing (`none`), so
// that while the application runs the user's files change only by what the tool's command
// itself writes.
enum class StartupWrites { all, none };

// Runs start-up in its fixed order, on the calling (main) thread, before any other thread of
// the application uses the state:
//   record "desktop_started" (empty fields); pick the engine port (11436, silently, when none
//   of the range binds); load virtual-gpu.json (migrating a file without a settings version);
//   the default backend configuration on the engine port; language-policy.json;
//   smart-prefix-settings.json; the start time; the continuity store's folder; the shared HTTP
//   client on `runtime` (connect time-out from `timing`, no overall time-out); vl-settings.json;
//   the answer listeners (the token-usage ledger, then the benchmark samples); the request
//   queue; core::RuntimeState; then backend-route.json normalised against this run's port and
//   written back
//   ("Cannot persist startup backend: <error>" on standard error when that fails).
// With StartupWrites::none the same state is built, but "desktop_started" is not recorded and
// neither virtual-gpu.json nor backend-route.json is rewritten.
// Missing or invalid settings files fall back to their defaults silently. A shared HTTP client
// that cannot be built is a broken invariant: "failed to build HTTP client: <error>" goes to
// standard error and the process aborts.
ManagedStates start_core(core::AsyncRuntime& runtime, StartupWrites writes = StartupWrites::all,
                         const Timing& timing = {});

}  // namespace vellumo::app
