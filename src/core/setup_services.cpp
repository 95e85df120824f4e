/*
 * Starts the long-running work of the application on the async run time, and control returns
 * without waiting for any spawned task to finish. The coroutines go through one local helper that
 * turns an escaped exception into a log line, while the GPU monitor and the update check start
 * through their own functions. The tasks built here are all given the same runtime state.
 */
#include "core/setup_services.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string_view>

#include "base/log.h"
#include "agents/continuity.h"
#include "core/background_update_check.h"
#include "engine/idle_prefix_prefill.h"
#include "engine/safe_autostart.h"
#include "engines/fenn4_autostart.h"
#include "api/routes/serve_local_api.h"
#include "gpu/gpu_monitor.h"

namespace vellumo::core {

namespace {

// Spawns `task` detached on the async run time. The tasks report their own failures; this only
// catches what escapes them, so that no failure passes unseen.
void spawn_service(AsyncRuntime& runtime, std::string_view name,
                   boost::asio::awaitable<void> task) {
  // The handler keeps only a view of the name and runs when the task ends, so the text must
  // outlive the task; every caller here passes a string literal.
  boost::asio::co_spawn(runtime.executor(), std::move(task),
                        [name](const std::exception_ptr& escaped) {
                          if (!escaped) {
                            return;
                          }
                          log_error("{} failed: {}", name, exception_text(escaped));
                        });
}

bool fenn4_selected(const RuntimeState& state) {
  // A read that yields no value counts as another engine being selected, so the autostart is then
  // skipped.
  return state.backend_config.read(engines::selected_engine_is_fenn4).value_or(false);
}

}  // namespace

void start_background_services(const ManagedStates& states, AsyncRuntime& runtime) {
  const auto& state = states.state;
  spawn_service(runtime, "serve_local_api",
                gateway::serve_local_api(state, runtime.blocking_executor()));
  gpu::spawn_gpu_monitor(state);
  spawn_service(runtime, "idle_prefix_prefill_task", engine::idle_prefix_prefill_task(state));
  spawn_service(runtime, "run_continuity_supervisor", agents::run_continuity_supervisor(state));
  spawn_service(runtime, "safe_autostart_task", engine::safe_autostart_task(state));
  start_background_update_check(state, states.app_update, runtime.executor());
  // The selection is looked at once, at this moment; choosing the engine later does not start this
  // task from here.
  if (fenn4_selected(*state)) {
    spawn_service(runtime, "autostart_fenn4", engines::autostart_fenn4(state));
  }
}

}  // namespace vellumo::core
