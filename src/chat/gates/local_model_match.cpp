/*
 * Decides whether a request's model is the one the managed engine serves, testing the configured
 * route before the loaded model. The values are read one after another, so they are not one
 * snapshot.
 */
#include "chat/gates/local_model_match.h"

#include <optional>
#include <string>

#include "engine/same_model_identity.h"
#include "chat/gates/managed_engine_route.h"
#include "chat/intake/model_file_name.h"

namespace vellumo::gateway {

bool local_model_matches(const core::RuntimeState& state, std::string_view model) {
  const auto config = state.backend_config.get();
  const auto port = state.engine_port.read();
  if (!config || !port || !is_managed_engine_mode(config->mode.kind()) ||
      !is_managed_engine_base(config->base_url, *port)) {
    return false;
  }
  const auto loaded_file = state.loaded_model.read(
      [](const std::optional<engine::LoadedModelRequest>& loaded) -> std::optional<std::string> {
        if (!loaded) {
          return std::nullopt;
        }
        // Copied under the read lock, because model_file_name returns a view into the loaded
        // model's path.
        return std::string(model_file_name(loaded->model_path));
      });
  // The outer optional is empty for a poisoned lock, the inner one when no model is loaded.
  return loaded_file && *loaded_file && engine::same_model_identity(**loaded_file, model);
}

}  // namespace vellumo::gateway
