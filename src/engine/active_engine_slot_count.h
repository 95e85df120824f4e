#pragma once
// How many requests the active engine serves at once.
#include <cstdint>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Never 0. In backend mode "brambledex": the BrambleDex slot limit kept in the state (0 counts
// as 1, at most 4). Otherwise: the parallel-slot count of the loaded local model (0 counts as
// 1, at most 3). 1 when no model is loaded or either lock is poisoned. Only reads, under the
// read locks of the backend configuration and of the loaded model, one after the other.
// Any thread.
std::uint64_t active_engine_slot_count(const core::RuntimeState& state);

}  // namespace vellumo::engine
