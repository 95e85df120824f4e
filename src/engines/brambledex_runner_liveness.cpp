/*
 * Checks whether the held child process still runs and empties its slot once it has exited. The
 * exit query and the emptying happen under one hold of the runner lock, so two callers cannot both
 * report the same exit. The facts of the exit are copied out and logged after the lock is
 * released.
 */
#include "engines/brambledex_runner_liveness.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/diagnostics.h"
#include "core/runtime_state.h"

namespace vellumo::engines {

namespace {

// A runner that was found to have exited and was taken out of its slot.
struct ExitedRunner {
  std::uint32_t pid = 0;
  int exit_code = 0;
  bool was_ready = false;
};

// What the exit query found about the slot's runner.
struct RunnerCheck {
  bool alive = false;
  std::optional<ExitedRunner> exited;
};

// Runs under the runner lock.
Result<RunnerCheck> check_held_runner(core::RuntimeState& state,
                                      std::optional<core::ChildProcessSlot>& slot) {
  if (!slot || !slot->process) {
    return RunnerCheck{};
  }
  platform::Child& runner = *slot->process;
  auto ended = runner.try_wait();
  if (!ended) {
    return fail(std::move(ended.error()));
  }
  // Success without a value means the process has not ended yet.
  if (!*ended) {
    return RunnerCheck{.alive = true};
  }
  // Copied before the reset, which ends the object `runner` refers to. The loaded flag is also
  // read now, because the probe clears it once it learns that no runner is alive.
  const ExitedRunner exited{
      .pid = runner.pid(),
      .exit_code = (*ended)->code,
      .was_ready = state.model_loaded.load(std::memory_order_relaxed) != 0,
  };
  slot.reset();
  return RunnerCheck{.exited = exited};
}

void record_runner_exit(const ExitedRunner& exited) {
  core::record_diagnostic_event("runtime_exited", {{"runner_pid", exited.pid},
                                                   {"exit_code", exited.exit_code},
                                                   {"was_ready", exited.was_ready}});
}

}  // namespace

Result<bool> brambledex_runner_alive(core::RuntimeState& state) {
  auto checked = state.runtime_child.with(
      [&](std::optional<core::ChildProcessSlot>& slot) { return check_held_runner(state, slot); });
  if (!checked) {
    return fail(std::move(checked.error()));
  }
  // The outer result failed if the lock did, this inner one if the exit query did.
  if (!*checked) {
    return fail(std::move(checked->error()));
  }
  if ((*checked)->exited) {
    record_runner_exit(*(*checked)->exited);
  }
  return (*checked)->alive;
}

}  // namespace vellumo::engines
