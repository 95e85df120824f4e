#include "chat/cancellable_wait.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chat/gateway_error.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

boost::asio::awaitable<bool> sleep_until(std::chrono::steady_clock::time_point until) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return true;
}

std::shared_ptr<api::QueueTicket> ticket_of(const ChatRequest& request) {
  return request.permit ? request.permit->ticket() : nullptr;
}

boost::asio::awaitable<bool> pause_unless_cancelled(const ChatRequest& request,
                                                    std::chrono::steady_clock::time_point until) {
  const std::optional<bool> slept = co_await unless_cancelled(request, sleep_until(until));
  co_return slept.has_value();
}

api::CompleteResponse operator_cancel_response(core::RuntimeState& state,
                                               const std::string& request_id) {
  core::push_inference_event(
      state, core::InferenceLogEntry::warning(
                 request_id, "cancelled",
                 "Local operator cancelled the active request; no further upstream retry"));
  return refuse(request_id, http::status::gone, "Vellumo request cancelled by local operator");
}

}  // namespace vellumo::chat
