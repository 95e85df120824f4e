#include "agents/continuity/supervised_resume.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "agents/continuity/continuity_store.h"
#include "agents/continuity/hermes_launch.h"
#include "agents/continuity/resume_attempt.h"
#include "agents/continuity/resume_query.h"
#include "base/log.h"
#include "core/runtime_state.h"
#include "platform/process/process.h"

namespace vellumo::agents {

namespace fs = std::filesystem;

namespace {

// How a started Hermes run ended.
struct RunEnd {
  platform::ExitStatus status;
  bool stopped_by_watchdog = false;
};

std::string loaded_model_name(const core::RuntimeState& state) {
  return state.backend_config.read([](const core::BackendConfig& config) { return config.model; })
      .value_or("");
}

// Waits for `child`, ending its whole tree once `limit` has passed. Polls, so that only this
// thread ever touches the child.
Result<RunEnd> wait_with_watchdog(platform::Child& child, const Timing& timing) {
  const auto give_up = std::chrono::steady_clock::now() + timing.hermes_run_watchdog;
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) {
      return fail(std::move(ended.error()));
    }
    if (*ended) {
      return RunEnd{.status = **ended};
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      break;
    }
    std::this_thread::sleep_for(timing.hermes_exit_poll);
  }
  if (auto killed = child.kill_tree(); !killed) {
    return fail(std::move(killed.error()));
  }
  auto reaped = child.wait();
  if (!reaped) {
    return fail(std::move(reaped.error()));
  }
  return RunEnd{.status = *reaped, .stopped_by_watchdog = true};
}

// Starts Hermes and waits for it: true when it exited with code 0 on its own.
bool run_hermes(const Task& task, const platform::ProcessSpec& spec, const Timing& timing) {
  auto child = platform::spawn_process(spec);
  if (!child) {
    log_error("Continuity resume {} failed to launch/wait: {}", task.task_id, child.error());
    return false;
  }
  auto end = wait_with_watchdog(**child, timing);
  if (!end) {
    log_error("Continuity resume {} failed to launch/wait: {}", task.task_id, end.error());
    return false;
  }
  if (end->stopped_by_watchdog) {
    log_error(
        "Continuity resume {} stopped: Hermes ran longer than {:g} s; its process tree was ended",
        task.task_id, std::chrono::duration<double>(timing.hermes_run_watchdog).count());
    return false;
  }
  return end->status.code == 0;
}

}  // namespace

void run_supervised_resume(core::RuntimeState& state, const Task& task, const Timing& timing) {
  ContinuityStore& store = *state.continuity_store;
  const std::uint64_t generation = task.generation;
  const std::string model = loaded_model_name(state);
  const fs::path home = hermes_home_dir();
  const fs::path executable = hermes_executable(home);
  if (!hermes_can_resume(
          {.workspace = task.workspace, .home = home, .executable = executable, .model = model})) {
    log_error("Continuity resume {} skipped: Hermes, workspace or loaded model unavailable",
              task.task_id);
    (void)record_resume_result(store, task.task_id, generation, false);
    return;
  }
  const fs::path query_dir = resume_query_dir(store.folder());
  const fs::path query_file = resume_query_path(query_dir, task.task_id, generation);
  if (auto written = write_resume_query(query_dir, query_file, resume_query_text(task)); !written) {
    log_error("Continuity resume {} cannot create query: {}", task.task_id, written.error());
    (void)record_resume_result(store, task.task_id, generation, false);
    return;
  }
  const platform::ProcessSpec spec{.program = executable,
                                   .args = hermes_arguments(query_file, model, task.workspace),
                                   .env = hermes_environment(home, task.task_id, generation)};
  const bool success = run_hermes(task, spec, timing);
  std::error_code ignored;
  fs::remove(query_file, ignored);
  if (auto recorded = record_resume_result(store, task.task_id, generation, success); !recorded) {
    log_error("Continuity resume {} result could not be recorded: {}", task.task_id,
              recorded.error().diagnostic());
  }
}

}  // namespace vellumo::agents
