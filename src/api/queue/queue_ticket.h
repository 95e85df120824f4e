#pragma once
// QueueTicket: one request admitted by the request queue.
#include <atomic>
#include <string>
#include <utility>

#include "base/clock.h"
#include "api/queue/queue_notifier.h"
#include "api/queue/queue_priority.h"

namespace vellumo::api {

// Made by RequestQueue::admit and shared (std::shared_ptr) by the queue's lists, the request's
// QueuePermit and snapshots; freed when the last holder lets go. The texts, the instant and the
// priority are constant after construction; the two flags are atomics that any thread may read
// and set, with or without the queue's lock.
struct QueueTicket {
  QueueTicket(std::string request_id, std::string source, std::string client,
              QueuePriority priority, Clock::MonotonicPoint enqueued_at)
      : request_id(std::move(request_id)),
        source(std::move(source)),
        enqueued_at(enqueued_at),
        client(std::move(client)),
        interactive(priority == QueuePriority::interactive),
        priority(priority) {}

  // Sets cancel_flag and wakes every task in unless_ticket_cancelled for this ticket. Setting it
  // again changes nothing but wakes again.
  void cancel() {
    cancel_flag.store(true);
    cancel_notify.notify_all();
  }

  bool cancelled() const { return cancel_flag.load(); }

  const std::string request_id;           // the gateway's "req-<n>"
  const std::string source;               // the client's identity; compared byte for byte
  const Clock::MonotonicPoint enqueued_at;  // admission, on the queue's clock
  const std::string client;               // the detected client harness, or "internal"
  std::atomic<bool> cancel_flag{false};   // set once by cancel(); never cleared
  QueueNotifier cancel_notify;            // the cancellation waiters of this ticket alone
  const bool interactive;                 // exactly when priority is interactive
  const QueuePriority priority;           // fixed at admission
  std::atomic<bool> draining{false};      // the client left while the engine still generates;
                                          // the request keeps its slot until the engine is idle
};

}  // namespace vellumo::api
