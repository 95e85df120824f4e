#pragma once
// The application's quit: the tray's "Quit Vellumo", SIGINT and SIGTERM, and the update's
// hand-over to its installer all end the application this one way.
#include <chrono>
#include <functional>

#include "engine/process/local_engines_stop.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::app {

// Stops every engine this process started (engine::stop_local_engines()): the stop generation
// first, then llama-server, the BrambleDex runner and Fenn4, a failure written to standard
// error as "Vellumo could not stop its engine while quitting: <error>", "BrambleDex shutdown:
// <error>" or "Fenn4 shutdown: <error>". Blocks until every stop has returned.
void stop_engines_for_quit(core::RuntimeState& state,
                           const engine::LocalEngineStops& stops = engine::owned_engine_stops());

// The quit, these steps in this order, each whatever the one before gave:
//   1. the diagnostic event "desktop_quit_requested" with {};
//   2. `record_layout` (the window's layout written at once; empty without a window);
//   3. stop_engines_for_quit() with `stops`;
//   4. `exit_application(0)`, which ends the event loop with exit code 0.
// Runs on the main thread, which does not answer the window or the tray until the last stop
// has returned.
void quit_desktop(core::RuntimeState& state, const std::function<void()>& record_layout,
                  const std::function<void(int)>& exit_application,
                  const engine::LocalEngineStops& stops = engine::owned_engine_stops());

// Ends the process with `exit_code` (the standard streams flushed first) unless it has ended
// by itself `bound` after this call: the end of a process whose orderly stop may wait for ever
// on a task that is stuck. Returns at once; the bound runs on a thread of its own. Any thread.
void end_process_within(std::chrono::milliseconds bound, int exit_code);

}  // namespace vellumo::app
