/*
 * Tells whether a model name means the file that the managed engine has loaded. The backend must
 * first be in a managed mode with a base URL that fits the engine's port; only then is the loaded
 * file's name, without its folder, compared with the name asked for.
 */
#include "gateway/local_model_match.h"

#include <optional>
#include <string>

#include "engine/same_model_identity.h"
#include "gateway/managed_engine_route.h"

namespace vellumo::gateway {

namespace {

// The last part of a model path, split at "/" and "\" alike (paths from either system).
std::string file_name_of(std::string_view path) {
  const auto separator = path.find_last_of("/\\");
  // Both "C:\m\a.gguf" and "/m/a.gguf" give "a.gguf"; a path without a separator comes back whole.
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

}  // namespace

bool local_model_matches(const core::RuntimeState& state, std::string_view model) {
  const auto config = state.backend_config.get();
  const auto port = state.engine_port.read();
  if (!config || !port || !is_managed_engine_mode(config->mode) ||
      !is_managed_engine_base(config->base_url, *port)) {
    return false;
  }
  const auto loaded_file = state.loaded_model.read(
      [](const std::optional<engine::LoadedModelRequest>& loaded) -> std::optional<std::string> {
        if (!loaded) {
          return std::nullopt;
        }
        return file_name_of(loaded->model_path);
      });
  // The outer optional is empty when the read fails, the inner one when no model is loaded; either
  // gives false.
  return loaded_file && *loaded_file && engine::same_model_identity(**loaded_file, model);
}

}  // namespace vellumo::gateway
