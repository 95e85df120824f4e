/*
 * Starts the process's long-running work and returns without waiting for it. The services share
 * one runtime state: each start call receives the state's shared pointer, and the spawned ones run
 * on the runtime's executor under a name that labels their failure report.
 */
#include "app/setup_services.h"

#include "agents/continuity.h"
#include "api/routes/serve_local_api.h"
#include "app/background_update_check.h"
#include "core/spawn_service.h"
#include "engine/background/safe_autostart.h"
#include "engine/kv_cache/idle_prefix_prefill.h"
#include "engines/fenn4_autostart.h"
#include "gpu/gpu_monitor.h"

namespace vellumo::app {

namespace {

bool fenn4_selected(const core::RuntimeState& state) {
  return state.backend_config.read(engines::selected_engine_is_fenn4).value_or(false);
}

}  // namespace

void start_background_services(const ManagedStates& states, core::AsyncRuntime& runtime) {
  const auto& state = states.state;
  const auto executor = runtime.executor();
  core::spawn_service(
      executor, "serve_local_api",
      api::serve_local_api(state, runtime.io_executors(), runtime.blocking_executor()));
  gpu::spawn_gpu_monitor(state);
  core::spawn_service(executor, "idle_prefix_prefill_task",
                      engine::idle_prefix_prefill_task(state));
  core::spawn_service(executor, "run_continuity_supervisor",
                      agents::run_continuity_supervisor(state));
  core::spawn_service(executor, "safe_autostart_task", engine::safe_autostart_task(state));
  start_background_update_check(state, states.app_update, executor);
  // The backend is read once, here: a later switch to fenn4 does not come back to this branch. The
  // check borrows the state only for the call, so a plain reference is enough.
  if (fenn4_selected(*state)) {
    core::spawn_service(executor, "autostart_fenn4", engines::autostart_fenn4(state));
  }
}

}  // namespace vellumo::app
