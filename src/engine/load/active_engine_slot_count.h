#pragma once
// How many requests the active engine serves at once.
#include <cstdint>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Never 0. In backend mode "brambledex": the BrambleDex slot limit kept in the state (0 counts
// as 1, at most 4). Otherwise (also when the configuration's lock is poisoned): the
// parallel-slot count of the stored runtime plan (0 counts as 1, at most 3); 1 when no plan is
// stored or its lock is poisoned. Only reads, under the read locks of the backend
// configuration and of the runtime plan, one after the other. Any thread.
std::uint64_t active_engine_slot_count(const core::RuntimeState& state);

}  // namespace vellumo::engine
