#include "chat/gates/local_model_check.h"

#include "chat/intake/agent_request_kind.h"
#include "chat/gateway_error.h"
#include "chat/gates/local_model_match.h"

namespace vellumo::gateway {

bool local_model_unchanged(const ChatRequest& request) {
  const core::RuntimeState& state = *request.state;
  return local_model_matches(state, request.model) && state.load_busy.load() == 0 &&
         state.context_window.get().value_or(0) == request.context_window;
}

StageOutcome check_local_model_after_planning(const ChatRequest& request) {
  if (!is_managed_agent_request(request) || !is_managed_engine_mode(request.backend.mode.kind()) ||
      local_model_unchanged(request)) {
    return std::nullopt;
  }
  return refuse(request.request_id, http::status::service_unavailable,
                "Local model changed during context planning; retry on the active model.");
}

}  // namespace vellumo::gateway
