/*
 * Fixes the backend configuration a chat request works with and turns the request away while a
 * managed engine is being loaded. The second gate judges by the mode in request.backend, which the
 * first one fills, so the snapshot has to be taken first.
 */
#include "chat/gates/backend_gates.h"

#include <utility>

#include "core/runtime_state.h"
#include "chat/gateway_error.h"

namespace vellumo::chat {

StageResult<> take_backend_snapshot(ChatRequest& request) {
  auto snapshot = request.state->backend_config.get();
  if (!snapshot) {
    auto entry = request_entry(request, core::LogLevel::error, "request", snapshot.error());
    entry.status_code = 500;
    entry.elapsed_ms = elapsed_ms(request);
    log_request_event(request, std::move(entry));
    return std::unexpected(
        refuse(request.request_id, http::status::internal_server_error, snapshot.error()));
  }
  request.backend = std::move(*snapshot);
  return {};
}

StageResult<> refuse_while_loading(const ChatRequest& request) {
  // The mode is tested first, so a nonzero load_busy holds up managed-engine requests only.
  if (!is_managed_engine_mode(request.backend.mode.kind()) ||
      request.state->load_busy.load() == 0) {
    return {};
  }
  return std::unexpected(
      refuse(request.request_id, http::status::service_unavailable,
             "Vellumo is loading or switching the model runtime; retry this request after "
             "it is ready.",
             "10"));
}

}  // namespace vellumo::chat
