#pragma once
// QueuePermit: what an admitted request holds, first as its place in the queue, then (once
// activated) as its engine slot.
#include <memory>
#include <utility>

#include "api/queue/queue_ticket.h"

namespace vellumo::api {

class RequestQueue;

// Move-only; it moves with the request (pipeline, response stream, native drain). Destroying a
// permit releases it, on every path: an activated permit gives its slot back (and records the
// run as a service sample), a waiting one leaves the queue if it is still there; then every
// queue waiter is woken. A moved-from permit holds nothing and releases nothing.
// Thread model: one task owns a permit at a time; its queue and ticket are thread-safe.
class QueuePermit {
 public:
  QueuePermit(QueuePermit&& other) noexcept;
  QueuePermit& operator=(QueuePermit&& other) noexcept;
  QueuePermit(const QueuePermit&) = delete;
  QueuePermit& operator=(const QueuePermit&) = delete;
  ~QueuePermit();

  // REQUIRES (all three): the permit was not moved from.
  RequestQueue& queue() const { return *queue_; }
  const std::shared_ptr<QueueTicket>& ticket() const { return ticket_; }
  // True once RequestQueue::try_activate gave the request an engine slot.
  bool activated() const { return activated_; }

 private:
  friend class RequestQueue;
  QueuePermit(std::shared_ptr<RequestQueue> queue, std::shared_ptr<QueueTicket> ticket)
      : queue_(std::move(queue)), ticket_(std::move(ticket)) {}

  void release() noexcept;

  std::shared_ptr<RequestQueue> queue_;   // null once moved from
  std::shared_ptr<QueueTicket> ticket_;
  bool activated_ = false;                // set by try_activate under the queue's lock
};

}  // namespace vellumo::api
