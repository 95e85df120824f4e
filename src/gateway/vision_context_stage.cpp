/*
 * Runs the vision step of a sliding BrambleDex request while the operator can still cancel its
 * queue ticket. The two awaitables race, and the outcome is either a response that ends the
 * request or nullopt, which leaves it to carry on.
 */
#include "gateway/vision_context_stage.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/backend_config.h"
#include "gateway/gateway_error.h"
#include "gateway/operator_cancel.h"
#include "gateway/vision_context_step.h"
#include "gateway/wait_for_cancellation.h"

namespace vellumo::gateway {

namespace {

// The recall scope the intake derived; a disk-recall key is not one.
std::optional<std::string> recall_scope_of(const ChatRequest& request) {
  return request.recall_harness_mode ? request.recall_key : std::nullopt;
}

std::shared_ptr<QueueTicket> ticket_of(const ChatRequest& request) {
  return request.permit ? request.permit->ticket() : nullptr;
}

}  // namespace

boost::asio::awaitable<StageOutcome> run_sliding_vision_context(ChatRequest& request) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (!request.sliding_active || request.backend.mode != core::kBrambleDexMode) {
    co_return std::nullopt;
  }
  const std::shared_ptr<QueueTicket> ticket = ticket_of(request);
  // The order of the operands fixes the variant: index 0 is the cancellation, index 1 the step's
  // result. When one side finishes, the operator cancels the other.
  auto raced = co_await (wait_for_cancellation(ticket) ||
                         describe_images_with_vision_provider(
                             request.request_id, *request.state, request.body,
                             recall_scope_of(request), request.timing.vision_description));
  // The ticket is asked again because the step can win the race just as a cancellation arrives;
  // without this check that late cancellation would be missed here.
  if (raced.index() == 0 || (ticket && ticket->cancelled())) {
    co_return operator_cancel_response(*request.state, request.request_id);
  }
  const Result<void>& described = std::get<1>(raced);
  if (!described) {
    log_request_event(request, core::InferenceLogEntry::warning(
                                   request.request_id, "vision_context", described.error()));
    co_return refuse(request.request_id, http::status::bad_request, described.error());
  }
  co_return std::nullopt;
}

}  // namespace vellumo::gateway
