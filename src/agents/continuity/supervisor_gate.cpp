#include "agents/continuity/supervisor_gate.h"

#include "agents/continuity/continuity_store.h"
#include "agents/continuity/supervisor_settings.h"
#include "api/queue/request_queue.h"
#include "core/runtime_state.h"

namespace vellumo::agents {

namespace {

bool gateway_idle_with_model(core::RuntimeState& state) {
  if (state.model_loaded.load(std::memory_order_relaxed) == 0 ||
      state.active_requests.load() != 0) {
    return false;
  }
  if (!state.request_queue) {
    return true;
  }
  const api::QueueSnapshot queue = state.request_queue->snapshot(1);
  return queue.active == 0 && queue.pending == 0;
}

}  // namespace

bool supervisor_gate_open(core::RuntimeState& state) {
  return load_supervisor_settings(state.continuity_store->folder()) &&
         gateway_idle_with_model(state);
}

}  // namespace vellumo::agents
