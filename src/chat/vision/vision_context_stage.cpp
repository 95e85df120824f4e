/*
 * Runs the image description step for requests in brambledex mode and turns its outcome into a
 * stage result: go on, refuse with 400, or answer the operator's cancellation. The outcome has two
 * layers: an empty optional means the request was cancelled, while a filled one holds the step's
 * own success or error.
 */
#include "chat/vision/vision_context_stage.h"

#include <optional>
#include <string>

#include "chat/cancellable_wait.h"
#include "chat/gateway_error.h"
#include "chat/vision/vision_context_step.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

namespace {

// The recall scope the intake derived; a disk-recall key is not one.
std::optional<std::string> recall_scope_of(const ChatRequest& request) {
  return request.recall_harness_mode ? request.recall_key : std::nullopt;
}

// Hands over references into `request`, whose body is rewritten in place, so `request` must
// outlive the returned awaitable.
boost::asio::awaitable<Result<void>> describe(ChatRequest& request,
                                              std::optional<std::string> recall_scope) {
  return describe_images_with_vision_provider(request.request_id, *request.state, request.body,
                                              std::move(recall_scope),
                                              request.timing.vision_description);
}

// The sliding path's step; none when the ticket was cancelled.
boost::asio::awaitable<std::optional<Result<void>>> describe_sliding(ChatRequest& request) {
  const auto ticket = ticket_of(request);
  // Tested before describe() is called, so a ticket already cancelled starts no provider call. A
  // request without a ticket goes on.
  if (ticket && ticket->cancelled()) {
    co_return std::nullopt;
  }
  co_return co_await unless_cancelled(request, describe(request, recall_scope_of(request)));
}

}  // namespace

boost::asio::awaitable<StageResult<>> run_vision_context(ChatRequest& request) {
  if (request.backend.mode != core::BackendMode::brambledex) {
    co_return StageResult<>{};
  }
  std::optional<Result<void>> described;
  if (request.sliding_active) {
    described = co_await describe_sliding(request);
  } else {
    // Without a scope the description cache is neither read nor filled.
    described = co_await describe(request, std::nullopt);
  }
  // Must come before the error test below, which dereferences the optional.
  if (!described) {
    co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
  }
  if (!*described) {
    const std::string& error = described->error();
    log_request_event(request, core::InferenceLogEntry::warning(request.request_id,
                                                                "vision_context", error));
    co_return std::unexpected(refuse(request.request_id, http::status::bad_request, error));
  }
  co_return StageResult<>{};
}

}  // namespace vellumo::chat
