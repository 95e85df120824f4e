/*
 * Makes the last checks before generation, cheapest first: the ticket's flag, then a probe of the
 * runner for BrambleDex requests, then the shadow consultation. The first one that fails ends the
 * request.
 */
#include "chat/admission/generation_checks.h"

#include "chat/admission/decision_routing.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"

namespace vellumo::chat {

namespace {

// Compares the local settings first, so a switched backend is answered without a probe. A failed
// probe counts as not serving, and so does a ready runner whose generation differs from the one in
// the request.
boost::asio::awaitable<bool> runner_still_serves(const ChatRequest& request) {
  if (!backend_mode_key_unchanged(*request.state, request.backend)) {
    co_return false;
  }
  const auto status = co_await engines::probe_brambledex_runtime(
      *request.state, request.timing.brambledex_status_probe);
  co_return status && status->ready && status->runtime_generation == request.runtime_generation;
}

}  // namespace

boost::asio::awaitable<StageResult<>> check_before_generation(ChatRequest& request) {
  // A request without a ticket has nothing to cancel and goes on.
  if (const auto ticket = ticket_of(request); ticket && ticket->cancelled()) {
    co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
  }
  if (request.backend.mode == core::BackendMode::brambledex) {
    const bool serves = co_await runner_still_serves(request);
    if (!serves) {
      co_return std::unexpected(
          refuse(request.request_id, http::status::service_unavailable,
                 "BrambleDex changed during context planning; retry after the model is "
                 "ready"));
    }
  }
  co_return co_await consult_shadow_router(request);
}

}  // namespace vellumo::chat
