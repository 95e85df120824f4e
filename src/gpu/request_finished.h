#pragma once
// The request-end hook of the GPU subsystem.
#include "base/clock.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gpu {

// Runs once when a forwarded gateway request ends (after its native drain, when one ran):
// stores the wall-clock time of `clock` as the last request end and lowers the in-flight
// request count by one (never below 0). Idle handling of the virtual-GPU settings is not built
// yet. Never fails; any thread.
void on_request_finished(core::RuntimeState& state, const Clock& clock = system_clock());

}  // namespace vellumo::gpu
