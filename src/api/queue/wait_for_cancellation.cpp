#include "api/queue/wait_for_cancellation.h"

#include <utility>

namespace vellumo::gateway {

boost::asio::awaitable<void> wait_for_cancellation(std::shared_ptr<QueueTicket> ticket) {
  if (!ticket) {
    // A registration nobody ever notifies: only a cancellation ends this wait.
    QueueNotifier never;
    auto wakeup = never.register_wakeup();
    co_await wakeup.wait();
    co_return;
  }
  for (;;) {
    // Registered before the flag is read, so a cancel() in between still wakes this wait.
    auto wakeup = ticket->cancel_notify.register_wakeup();
    if (ticket->cancelled()) {
      co_return;
    }
    co_await wakeup.wait();
  }
}

}  // namespace vellumo::gateway
