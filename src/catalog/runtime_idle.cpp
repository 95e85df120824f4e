#include "catalog/runtime_idle.h"

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"

namespace vellumo::catalog {

Result<void> require_runtime_idle(core::RuntimeState& state) {
  const gateway::QueueSnapshot snapshot = state.request_queue->snapshot(1);
  if (state.active_requests.load() != 0 || snapshot.active != 0 || snapshot.pending != 0 ||
      snapshot.admission_paused) {
    return fail("Wait for the active request or model operation to finish.");
  }
  return {};
}

}  // namespace vellumo::catalog
