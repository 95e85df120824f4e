#pragma once
// Whether the backend a request was prepared for is still the one in force, asked again after
// a wait. Each answer takes the configuration's read lock once and reads a poisoned lock as
// "changed".
#include "core/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::gateway {

// The backend in force has the snapshot's mode and API key.
bool backend_mode_key_unchanged(const core::RuntimeState& state,
                                const core::BackendConfig& snapshot);

// The backend in force has the snapshot's mode, base URL and API key.
bool backend_route_unchanged(const core::RuntimeState& state, const core::BackendConfig& snapshot);

}  // namespace vellumo::gateway
