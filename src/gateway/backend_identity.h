#pragma once
// Whether the backend a request was prepared for is still the configured one.
#include "core/backend_config.h"
#include "core/runtime_state.h"

namespace vellumo::gateway {

// True when the configured backend still has `snapshot`'s mode and API key (and, with
// `with_base_url`, its base URL). A poisoned configuration lock counts as changed. Takes the
// read lock for the comparison only.
bool backend_unchanged(const core::RuntimeState& state, const core::BackendConfig& snapshot,
                       bool with_base_url = false);

}  // namespace vellumo::gateway
