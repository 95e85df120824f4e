/*
 * Keeps the registered waiters in a list and gives each one a single wake-up. The list has one
 * mutex and each waiter its own, and completions are called only after the lock is released. park,
 * wake and abort may race; whichever takes a completion under the waiter's mutex is the one that
 * calls it, so a wait completes once.
 */
#include "api/queue/queue_notifier.h"

#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vellumo::api {

QueueNotifier::Wakeup::Wakeup(Wakeup&& other) noexcept
    : notifier_(std::exchange(other.notifier_, nullptr)), waiter_(std::move(other.waiter_)) {}

QueueNotifier::Wakeup::~Wakeup() {
  if (notifier_ != nullptr) {
    notifier_->unregister(waiter_);
  }
}

boost::asio::awaitable<void> QueueNotifier::Wakeup::wait() {
  return async_wait(boost::asio::use_awaitable);
}

QueueNotifier::Wakeup QueueNotifier::register_wakeup() {
  // The list node is made outside the lock; the section only splices it in.
  std::list<std::shared_ptr<Waiter>> node;
  node.push_back(std::make_shared<Waiter>());
  std::shared_ptr<Waiter> waiter = node.front();
  {
    std::lock_guard lock(mu_);
    waiters_.splice(waiters_.end(), node);
  }
  return Wakeup(*this, std::move(waiter));
}

void QueueNotifier::notify_all() {
  std::list<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(mu_);
    // Emptying the list under the lock leaves registrations made during the loop for the next
    // call. The shared pointers in woken keep each waiter alive even if its Wakeup is destroyed
    // meanwhile.
    woken.swap(waiters_);
  }
  for (const std::shared_ptr<Waiter>& waiter : woken) {
    waiter->wake();
  }
}

std::size_t QueueNotifier::registered() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void QueueNotifier::unregister(const std::shared_ptr<Waiter>& waiter) {
  // The node leaves the lock before it is freed.
  std::list<std::shared_ptr<Waiter>> removed;
  {
    std::lock_guard lock(mu_);
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    // The waiter is absent once notify_all has taken the list; nothing is left to remove then.
    if (found != waiters_.end()) {
      removed.splice(removed.end(), waiters_, found);
    }
  }
}

void QueueNotifier::Waiter::park(Completion complete) {
  boost::system::error_code outcome;
  {
    std::lock_guard lock(mu);
    if (!woken && !abort_pending) {
      parked = std::move(complete);
      return;
    }
    // A wake-up wins over a pending cancellation. Otherwise the cancellation is used up by this
    // wait, so a later one can park.
    if (!woken) {
      abort_pending = false;
      outcome = boost::asio::error::operation_aborted;
    }
  }
  complete(outcome);
}

void QueueNotifier::Waiter::wake() {
  Completion complete;
  {
    std::lock_guard lock(mu);
    woken = true;
    complete = std::exchange(parked, nullptr);
  }
  if (complete) {
    complete(boost::system::error_code{});
  }
}

void QueueNotifier::Waiter::abort() {
  Completion complete;
  {
    std::lock_guard lock(mu);
    if (!parked) {
      // After a wake-up nothing is recorded, since the next wait succeeds at once anyway.
      abort_pending = !woken;
      return;
    }
    complete = std::exchange(parked, nullptr);
  }
  complete(boost::asio::error::operation_aborted);
}

}  // namespace vellumo::api
