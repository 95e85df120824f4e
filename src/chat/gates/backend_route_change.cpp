/*
 * Tells whether the configuration in force still agrees with a request's snapshot, in a looser and
 * a stricter form. An edit to base_url alone passes backend_mode_key_unchanged and fails
 * backend_route_unchanged.
 */
#include "chat/gates/backend_route_change.h"

#include "core/runtime_state.h"

namespace vellumo::gateway {

bool backend_mode_key_unchanged(const core::RuntimeState& state,
                                const core::BackendConfig& snapshot) {
  return state.backend_config
      .read([&snapshot](const core::BackendConfig& current) {
        return current.mode == snapshot.mode && current.api_key == snapshot.api_key;
      })
      .value_or(false);
}

bool backend_route_unchanged(const core::RuntimeState& state,
                             const core::BackendConfig& snapshot) {
  // The callback compares in place, so the configuration is not copied; a read without a value
  // becomes false.
  return state.backend_config
      .read([&snapshot](const core::BackendConfig& current) {
        return current.mode == snapshot.mode && current.base_url == snapshot.base_url &&
               current.api_key == snapshot.api_key;
      })
      .value_or(false);
}

}  // namespace vellumo::gateway
