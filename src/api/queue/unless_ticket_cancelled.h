#pragma once
// The race every awaited stage of a running request runs: the stage's operation against the
// cancellation of the request's queue ticket.
//
// The ticket's side is a registration with the ticket's notifier, not a coroutine: when the
// operation wins (nearly always), the losing wait ends with an error code rather than an
// exception, so the common path unwinds nothing (an unwind per awaited stage, and per streamed
// chunk while the relay's progress timer runs, is processor time on the io threads).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "api/queue/queue_ticket.h"

namespace vellumo::api {

namespace detail {

// `operation`'s value wrapped, so that a value type without a default constructor can cross
// the race (the race hands an empty value on when the operation failed).
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> operation) {
  co_return std::optional<T>(co_await std::move(operation));
}

}  // namespace detail

// Awaits `operation` unless `ticket` is cancelled first or meanwhile: none then (the
// operation is cancelled and its result, if any, dropped). Without a ticket it simply awaits the
// operation. Like any awaited operation it honours the awaiting coroutine's cancellation: the
// operation's own exception (operation_aborted, for an Asio operation) propagates. What the
// operation throws otherwise propagates too. Leaves nothing registered with the ticket.
// REQUIRES: T is not void; the awaiting coroutine runs on a serial executor, as every request
// does.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_ticket_cancelled(
    std::shared_ptr<QueueTicket> ticket, boost::asio::awaitable<T> operation) {
  static_assert(!std::is_void_v<T>, "a raced operation answers a value");
  namespace asio = boost::asio;
  if (!ticket) {
    co_return std::optional<T>(co_await std::move(operation));
  }
  // Registered before the flag is read, so a cancel() in between still ends the wait.
  auto wakeup = ticket->cancel_notify.register_wakeup();
  if (ticket->cancelled()) {
    co_return std::nullopt;
  }
  auto executor = co_await asio::this_coro::executor;
  auto [order, woken, failure, value] =
      co_await asio::experimental::make_parallel_group(
          wakeup.async_wait(asio::deferred),
          asio::co_spawn(executor, detail::optional_of(std::move(operation)), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)woken;
  if (ticket->cancelled()) {
    co_return std::nullopt;
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return std::move(value);
}

}  // namespace vellumo::api
