#pragma once
// The waits of a running request that the operator's cancellation of its queue ticket ends,
// and the answer such a cancelled request gets.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "chat/chat_request.h"
#include "api/queue/queue_ticket.h"
#include "api/queue/unless_ticket_cancelled.h"
#include "core/runtime_state.h"
#include "api/http_types.h"

namespace vellumo::chat {

// The request's queue ticket; none before queue admission.
std::shared_ptr<api::QueueTicket> ticket_of(const ChatRequest& request);

// Awaits `operation` raced against the cancellation of the request's ticket. None when the
// ticket was cancelled first, or while the operation ran (its result is then dropped). A
// request without a ticket simply awaits the operation. Must run on a strand, as every
// request does (see unless_ticket_cancelled).
template <class T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(const ChatRequest& request,
                                                          boost::asio::awaitable<T> operation) {
  return api::unless_ticket_cancelled(ticket_of(request), std::move(operation));
}

// Completes (true) at `until`; a timer to race other operations with.
boost::asio::awaitable<bool> sleep_until(std::chrono::steady_clock::time_point until);

// Sleeps until `until`, raced the same way. False when the ticket was cancelled.
boost::asio::awaitable<bool> pause_unless_cancelled(const ChatRequest& request,
                                                    std::chrono::steady_clock::time_point until);

// Logs a "warning" entry with stage "cancelled" and the message "Local operator cancelled the
// active request; no further upstream retry", and answers 410 with the GatewayErrorBody
// "Vellumo request cancelled by local operator" and x-request-id. Any thread.
api::CompleteResponse operator_cancel_response(core::RuntimeState& state,
                                               const std::string& request_id);

}  // namespace vellumo::chat
