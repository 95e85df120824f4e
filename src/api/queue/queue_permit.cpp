/*
 * Moves a queue place or engine slot between owners and gives it back exactly once. queue_ marks
 * ownership: release does nothing when it is null.
 */
#include "api/queue/queue_permit.h"

#include "api/queue/request_queue.h"

namespace vellumo::api {

QueuePermit::QueuePermit(QueuePermit&& other) noexcept
    : queue_(std::move(other.queue_)),
      ticket_(std::move(other.ticket_)),
      activated_(std::exchange(other.activated_, false)) {}

QueuePermit& QueuePermit::operator=(QueuePermit&& other) noexcept {
  if (this != &other) {
    // What this permit already holds goes back first; overwriting queue_ and ticket_ would lose
    // it.
    release();
    queue_ = std::move(other.queue_);
    ticket_ = std::move(other.ticket_);
    activated_ = std::exchange(other.activated_, false);
  }
  return *this;
}

QueuePermit::~QueuePermit() { release(); }

void QueuePermit::release() noexcept {
  if (queue_) {
    std::exchange(queue_, nullptr)->release(ticket_, activated_);
  }
}

}  // namespace vellumo::api
