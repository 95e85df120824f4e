#include "engines/owned_engine_stop.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/diagnostics.h"
#include "core/runtime_state.h"

namespace vellumo::engines {

namespace {

// Closes the runner's input and waits for it to end; kills its process group once the grace
// has passed. Brackets the wait with the two diagnostic events.
Result<void> end_runner(platform::Child& runner, const Timing& timing) {
  const std::uint32_t pid = runner.pid();
  core::record_diagnostic_event("runtime_stop_requested", {{"runner_pid", pid}});
  runner.close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timing.brambledex_stop_grace;
  std::optional<platform::ExitStatus> ended;
  bool forced = false;
  while (!ended) {
    auto polled = runner.try_wait();
    if (!polled) return fail(std::move(polled.error()));
    ended = *polled;
    if (ended) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (auto killed = runner.kill_tree(); !killed) return fail(std::move(killed.error()));
      auto waited = runner.wait();
      if (!waited) return fail(std::move(waited.error()));
      ended = *waited;
      forced = true;
      break;
    }
    std::this_thread::sleep_for(timing.brambledex_stop_poll);
  }
  core::record_diagnostic_event(
      "runtime_stop_completed",
      {{"runner_pid", pid}, {"exit_code", ended->code}, {"forced", forced}});
  return {};
}

// The resets after the runner has ended, each under its own lock, one at a time; a poisoned
// lock leaves its item as it is.
void withdraw_runner_credentials(core::RuntimeState& state) {
  (void)state.runtime_token.set(std::nullopt);
  (void)state.backend_config.write([](core::BackendConfig& config) {
    if (config.mode == core::BackendMode::brambledex) config.api_key.clear();
  });
  state.brambledex_batch_slots.store(1, std::memory_order_relaxed);
  state.brambledex_slot_limit.store(1, std::memory_order_relaxed);
  state.model_loaded.store(0, std::memory_order_relaxed);
}

}  // namespace

Result<std::optional<std::uint32_t>> stop_runtime_process(core::RuntimeState& state,
                                                          const Timing& timing) {
  state.runtime_change_counter.fetch_add(1);
  auto stopped = state.runtime_child.with(
      [&](std::optional<core::ChildProcessSlot>& held) -> Result<std::optional<std::uint32_t>> {
        std::optional<std::uint32_t> pid;
        if (held && held->process) {
          pid = held->process->pid();
          if (auto ended = end_runner(*held->process, timing); !ended) {
            return fail(std::move(ended.error()));
          }
        }
        held.reset();
        withdraw_runner_credentials(state);
        return pid;
      });
  if (!stopped) return fail(std::move(stopped.error()));
  return std::move(*stopped);
}

}  // namespace vellumo::engines
