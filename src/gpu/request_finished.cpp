#include "gpu/request_finished.h"

#include "core/runtime_state.h"

namespace vellumo::gpu {

void on_request_finished(core::RuntimeState& state, const Clock& clock) {
  state.last_request_end_ms.store(clock.wall_epoch_ms(), std::memory_order_relaxed);
  std::uint64_t active = state.active_requests.load();
  while (active > 0 && !state.active_requests.compare_exchange_weak(active, active - 1)) {
  }
}

}  // namespace vellumo::gpu
