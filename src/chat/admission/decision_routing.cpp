/*
 * Consults the cognitive router about a request at two points and logs what came of it, leaving
 * the choice of tools and permissions as it was. Both consultations follow one pattern: select the
 * request, look for a skip code, otherwise await the router against the ticket's cancellation,
 * then test whether the backend is still the one the request was prepared for. The verdict text
 * goes only to the log; a request is refused here only for cancellation or a changed model.
 */
#include "chat/admission/decision_routing.h"

#include <optional>
#include <string>

#include "chat/admission/router_skip.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gates/local_model_check.h"
#include "chat/gateway_error.h"
#include "chat/intake/agent_request_kind.h"
#include "core/settings/backend_config.h"
#include "decision/cognitive_router.h"
#include "decision/router_stats.h"

namespace vellumo::chat {

namespace {

void log_router_entry(const ChatRequest& request, std::string message) {
  log_request_event(request, request_entry(request, core::LogLevel::info, "cognitive_router",
                                           std::move(message)));
}

// The shadow test is the one consult_shadow_router uses with the opposite sense, so changing it
// moves requests from one consultation to the other.
bool routes_turn(const ChatRequest& request) {
  return !is_long_context_shadow_candidate(request) &&
         (request.backend.mode == core::BackendMode::brambledex ||
          is_managed_agent_request(request));
}

}  // namespace

boost::asio::awaitable<StageResult<>> route_with_cognitive_router(ChatRequest& request) {
  if (!routes_turn(request)) {
    co_return StageResult<>{};
  }
  // A skip returns without the model check further down, since nothing was awaited here during
  // which the model could have changed.
  if (const auto code = decision_skip_code(request, read_main_runtime_facts(*request.state))) {
    decision::router_stats().record_router_skip(*code);
    log_router_entry(request, "System 1 routing skipped: " + std::string(*code) +
                                  "; original tools and permissions retained");
    co_return StageResult<>{};
  }
  // An empty result means that the ticket was cancelled during the wait, not that the router had
  // nothing to say.
  const auto advice = co_await unless_cancelled(
      request, decision::advise_tool_choice(
                   request.body, decision::main_activity_source(request.state), request.timing));
  if (!advice) {
    co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
  }
  log_router_entry(request, "System 1 routing: " + std::string(*advice) +
                                "; original tools and permissions retained");
  // The coroutine was suspended while the router worked. load_busy catches a load still in
  // progress, and the mode and key comparison catches a backend that was switched meanwhile.
  if (request.state->load_busy.load() || !backend_mode_key_unchanged(*request.state, request.backend)) {
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable,
               "The model changed during decision routing; retry on the active model."));
  }
  co_return StageResult<>{};
}

boost::asio::awaitable<StageResult<>> consult_shadow_router(ChatRequest& request) {
  if (!is_long_context_shadow_candidate(request)) {
    co_return StageResult<>{};
  }
  // Holds the skip code or the router's outcome, so both paths share one log line and one check
  // below.
  std::string verdict;
  if (const auto code = shadow_skip_code(request, read_main_runtime_facts(*request.state))) {
    decision::router_stats().record_router_skip(*code);
    verdict = *code;
  } else {
    const auto outcome = co_await unless_cancelled(
        request, decision::shadow_route_turn(
                     request.body, decision::main_activity_source(request.state), request.timing));
    if (!outcome) {
      co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
    }
    verdict = *outcome;
  }
  log_router_entry(request, "System 1 long-context shadow: " + verdict +
                                "; verified prompt and tool contract unchanged");
  // Reached after a skip as well as after a consultation: generation comes next, so the model and
  // route must still match in either case.
  if (!local_model_unchanged(request) ||
      !backend_route_unchanged(*request.state, request.backend)) {
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable,
               "Local model changed during decision evaluation; retry on the active "
               "model."));
  }
  co_return StageResult<>{};
}

}  // namespace vellumo::chat
