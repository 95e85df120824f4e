#pragma once
// The idle gate of the runtime switches and the power set-up: nothing may be using the main
// runtime, in flight or waiting.
#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::catalog {

// Refuses with "Wait for the active request or model operation to finish." while the state
// counts requests in flight, or the request queue (a snapshot of capacity 1) holds an active
// or a waiting request or has admission paused; otherwise succeeds. Changes nothing; takes the
// queue's lock for the one snapshot. Any thread.
Result<void> require_runtime_idle(core::RuntimeState& state);

}  // namespace vellumo::catalog
