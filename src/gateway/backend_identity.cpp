/*
 * Compares the fields inside one read of the configuration, so a change made meanwhile cannot mix
 * old and new values in the verdict.
 */
#include "gateway/backend_identity.h"

namespace vellumo::gateway {

bool backend_unchanged(const core::RuntimeState& state, const core::BackendConfig& snapshot,
                       bool with_base_url) {
  const auto same = state.backend_config.read([&](const core::BackendConfig& current) {
    return current.mode == snapshot.mode && current.api_key == snapshot.api_key &&
           (!with_base_url || current.base_url == snapshot.base_url);
  });
  return same.value_or(false);
}

}  // namespace vellumo::gateway
