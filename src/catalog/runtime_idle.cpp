/*
 * Decides whether a runtime or model switch may go ahead, by reading the request counter, the
 * queue and the child process slots of the shared state. The strict gate runs the idle gate first,
 * then looks at the loaded-model value, then at the slots, so a slot is emptied only after the
 * earlier checks have passed. Each answer describes the moment of its check, since no slot lock
 * outlives the call.
 */
#include "catalog/runtime_idle.h"

#include <array>
#include <optional>

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

namespace {

constexpr const char* kSlotLockFailed = "Runtime lock failed";

using EngineSlot = Guarded<std::optional<core::ChildProcessSlot>>;

// Refuses while the slot's child runs; reaps and empties the slot of a child that has exited.
Result<void> clear_exited_child(EngineSlot& slot) {
  // Two results are nested: the outer one fails when the slot cannot be locked, the inner one
  // carries the refusal or the failed query out of the callback.
  auto checked = slot.with([](std::optional<core::ChildProcessSlot>& held) -> Result<void> {
    auto running = core::holds_running_child(held);
    if (!running) {
      return fail(running.error());
    }
    if (*running) {
      return fail("Unload the current runtime before choosing another model.");
    }
    // Runs under the same lock as the query above, so no other thread can put a new child into the
    // slot between the two.
    held.reset();
    return {};
  });
  if (!checked) {
    return fail(kSlotLockFailed);
  }
  return *checked;
}

}  // namespace

Result<void> require_runtime_idle(core::RuntimeState& state) {
  const api::QueueSnapshot snapshot = state.request_queue->snapshot(1);
  if (state.active_requests.load() != 0 || snapshot.active != 0 || snapshot.pending != 0 ||
      snapshot.admission_paused) {
    return fail("Wait for the active request or model operation to finish.");
  }
  return {};
}

Result<void> require_no_engine_running(core::RuntimeState& state) {
  if (auto idle = require_runtime_idle(state); !idle) {
    return idle;
  }
  // The relaxed load reads this one value and orders no other memory access around it.
  if (state.model_loaded.load(std::memory_order_relaxed) != 0) {
    return fail("Unload the current model before choosing another model or runtime.");
  }
  // The array holds pointers so that the state's own slots are locked and emptied, not copies. A
  // refusal stops the loop, but slots emptied before it stay empty.
  for (EngineSlot* slot :
       std::array{&state.llama_child, &state.fenn4_child, &state.runtime_child}) {
    if (auto cleared = clear_exited_child(*slot); !cleared) {
      return cleared;
    }
  }
  return {};
}

Result<bool> owned_runtime_alive(core::RuntimeState& state) {
  auto alive =
      state.runtime_child.with([](std::optional<core::ChildProcessSlot>& held) -> Result<bool> {
        auto running = core::holds_running_child(held);
        if (!running) {
          // The query's own error text is replaced here, whereas clear_exited_child() passes it
          // on.
          return fail("Worker status unavailable");
        }
        return *running;
      });
  if (!alive) {
    return fail(kSlotLockFailed);
  }
  return *alive;
}

Result<void> require_local_runtime(const core::ConfiguredMode& mode) {
  // The accepted modes are listed and the default refuses, so a newly added mode is refused until
  // it is named here.
  switch (mode.kind()) {
    case core::BackendMode::local:
    case core::BackendMode::tandrel2:
    case core::BackendMode::brambledex:
      return {};
    default:
      return fail("Select a local runtime before choosing a GGUF.");
  }
}

}  // namespace vellumo::catalog
