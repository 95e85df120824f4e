#include "chat/cancellable_wait.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumo::gateway {

boost::asio::awaitable<bool> sleep_until(std::chrono::steady_clock::time_point until) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return true;
}

std::shared_ptr<QueueTicket> ticket_of(const ChatRequest& request) {
  return request.permit ? request.permit->ticket() : nullptr;
}

boost::asio::awaitable<bool> pause_unless_cancelled(const ChatRequest& request,
                                                    std::chrono::steady_clock::time_point until) {
  const std::optional<bool> slept = co_await unless_cancelled(request, sleep_until(until));
  co_return slept.has_value();
}

}  // namespace vellumo::gateway
