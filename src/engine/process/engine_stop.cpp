/*
 * Ends the recorded engine process and clears the state that describes it, holding the engine
 * child lock throughout. In stop_managed_llama_server, end_child must succeed before the slot is
 * emptied and clear_engine_records runs, so a process that could not be ended stays reachable for
 * another attempt. engine_child_pid takes the same lock just to read the pid, and therefore waits
 * while a stop is in progress.
 */
#include "engine/process/engine_stop.h"

#include <fmt/format.h>

#include "core/runtime_state.h"

namespace vellumo::engine {

namespace {

using platform::Child;

// Ends and reaps `child`; on failure nothing has been released and the child stays recorded.
Result<void> end_child(Child& child) {
  const std::uint32_t pid = child.pid();
  // Asked before the kill, so an engine that has already ended by itself is reaped without a
  // signal.
  const auto exited = child.try_wait();
  if (!exited) {
    return fail(fmt::format("Cannot inspect llama-server PID {}: {}", pid, exited.error()));
  }
  if (*exited) {
    return {};
  }
  if (auto killed = child.kill(); !killed) {
    // The child may have exited between the first look and the kill, which makes the kill fail.
    // Only a child that is still running turns the refusal into an error.
    const auto again = child.try_wait();
    if (!again) {
      return fail(fmt::format("Cannot inspect PID {}: {}", pid, again.error()));
    }
    if (!*again) {
      return fail(fmt::format("Cannot stop llama-server PID {}: {}", pid, killed.error()));
    }
  }
  if (auto waited = child.wait(); !waited) {
    return fail(fmt::format("Cannot wait for llama-server PID {}: {}", pid, waited.error()));
  }
  return {};
}

// The records that describe a running engine, cleared in this order; the engine child lock
// is held by the caller.
Result<void> clear_engine_records(core::RuntimeState& state) {
  if (auto cleared = state.vgpu_active.set(std::nullopt); !cleared) {
    return fail(cleared.error());
  }
  state.model_loaded.store(0, std::memory_order_relaxed);
  (void)state.session_snapshots.set(SessionCheckpoint{});  // a poisoned record is left alone
  if (auto cleared = state.loaded_model.set(std::nullopt); !cleared) {
    return fail(cleared.error());
  }
  return {};
}

}  // namespace

Result<std::optional<std::uint32_t>> stop_managed_llama_server(core::RuntimeState& state) {
  auto stopped = state.llama_child.with([&state](std::optional<core::ChildProcessSlot>& slot)
                                            -> Result<std::optional<std::uint32_t>> {
    std::optional<std::uint32_t> pid;
    if (slot && slot->process) {
      pid = slot->process->pid();
      if (auto ended = end_child(*slot->process); !ended) {
        return fail(ended.error());
      }
    }
    // Reached with no child too, so stopping twice is harmless: the second call clears the records
    // again and answers none.
    slot.reset();
    if (auto cleared = clear_engine_records(state); !cleared) {
      return fail(cleared.error());
    }
    return pid;
  });
  if (!stopped) {
    return fail(stopped.error());
  }
  return std::move(*stopped);
}

std::optional<std::pair<std::uint16_t, std::uint32_t>> engine_child_pid(core::RuntimeState& state,
                                                                        std::uint16_t port) {
  auto pid = state.llama_child.with(
      [](std::optional<core::ChildProcessSlot>& slot) -> std::optional<std::uint32_t> {
        if (!slot || !slot->process) {
          return std::nullopt;
        }
        return slot->process->pid();
      });
  if (!pid || !*pid) {
    return std::nullopt;
  }
  return std::pair{port, **pid};
}

}  // namespace vellumo::engine
