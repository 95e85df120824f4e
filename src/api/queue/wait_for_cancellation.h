#pragma once
// The wait every awaited stage of a running request is raced against: it ends when the
// request's ticket is cancelled.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "api/queue/queue_ticket.h"

namespace vellumo::gateway {

// Completes once `ticket`'s cancel flag is set (at once when it already is). Given no ticket it
// never completes. Meant to be raced with `||`: like every Asio operation it honours the
// awaiting coroutine's cancellation, then throws boost::system::system_error with
// operation_aborted and leaves nothing registered behind.
boost::asio::awaitable<void> wait_for_cancellation(std::shared_ptr<QueueTicket> ticket);

}  // namespace vellumo::gateway
