#pragma once
// Ending a call whose caller has abandoned it, so that it changes and records nothing after
// the await that noticed.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace vellumo::decision {

// Throws operation_aborted when the awaiting coroutine has been cancelled (its caller raced it
// against something that won); completes at once otherwise.
inline boost::asio::awaitable<void> stop_when_abandoned() {
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

}  // namespace vellumo::decision
