/*
 * Decides whether the model a request was planned for is still the one the managed engine serves.
 * The check after planning combines the model match with the load flag and the context window, and
 * refuses the request when one of them has moved.
 */
#include "chat/gates/local_model_check.h"

#include <optional>
#include <string>

#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "chat/intake/agent_request_kind.h"
#include "chat/intake/last_launch_facts.h"
#include "engine/model_files/same_model_identity.h"

namespace vellumo::chat {

bool local_model_unchanged(const ChatRequest& request) {
  const core::RuntimeState& state = *request.state;
  // A context window that cannot be read counts as 0, so it agrees only with a request whose
  // window is 0.
  return local_model_matches(state, request.model) && state.load_busy.load() == 0 &&
         state.context_window.get().value_or(0) == request.context_window;
}

StageResult<> check_local_model_after_planning(const ChatRequest& request) {
  // The exemptions come first, so the state is read only for managed agent requests on a managed
  // engine.
  if (!is_managed_agent_request(request) || !is_managed_engine_mode(request.backend.mode.kind()) ||
      local_model_unchanged(request)) {
    return {};
  }
  return std::unexpected(
      refuse(request.request_id, http::status::service_unavailable,
             "Local model changed during context planning; retry on the active model."));
}

bool local_model_matches(const core::RuntimeState& state, std::string_view model) {
  const auto config = state.backend_config.get();
  const auto port = state.engine_port.read();
  if (!config || !port || !is_managed_engine_mode(config->mode.kind()) ||
      !is_managed_engine_base(config->base_url, *port)) {
    return false;
  }
  // The file name is copied into a string inside the callback, so the result does not refer to the
  // guarded value.
  const auto loaded_file = state.loaded_model.read(
      [](const std::optional<engine::LoadedModelRequest>& loaded) -> std::optional<std::string> {
        if (!loaded) {
          return std::nullopt;
        }
        return std::string(model_file_name(loaded->model_path));
      });
  // Two layers of optional: the outer is empty when the read fails, the inner when no model is
  // loaded. Either gives false.
  return loaded_file && *loaded_file && engine::same_model_identity(**loaded_file, model);
}

}  // namespace vellumo::chat
