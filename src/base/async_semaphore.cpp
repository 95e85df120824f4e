#include "base/async_semaphore.h"

#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vellumo {

AsyncSemaphore::Permit::Permit(Permit&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) {
    owner->release_permit();
  }
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : available_(permits) {}

AsyncSemaphore::~AsyncSemaphore() {
  std::list<Waiter> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(waiters_);
  }
  // Destroyed outside the lock: dropping a waiter's handler may destroy a coroutine frame that
  // holds a permit of this semaphore, whose release takes the lock.
  dropped.clear();
}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  return async_acquire(boost::asio::use_awaitable);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

std::uint64_t AsyncSemaphore::grant_or_enqueue(Completion complete) {
  {
    std::lock_guard lock(mu_);
    if (available_ == 0) {
      const std::uint64_t id = ++last_waiter_id_;
      waiters_.push_back(Waiter{id, std::move(complete)});
      return id;
    }
    --available_;
  }
  complete(boost::system::error_code{}, Permit(this));
  return 0;
}

void AsyncSemaphore::cancel_waiter(std::uint64_t id) {
  Completion complete;
  {
    std::lock_guard lock(mu_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id == id) {
        complete = std::move(it->complete);
        waiters_.erase(it);
        break;
      }
    }
  }
  if (complete) {
    complete(boost::asio::error::operation_aborted, Permit{});
  }
}

void AsyncSemaphore::release_permit() {
  Completion complete;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    complete = std::move(waiters_.front().complete);
    waiters_.pop_front();
  }
  // The permit passes straight to the waiter: the free count never rises in between, so no
  // newcomer can overtake a queued waiter.
  complete(boost::system::error_code{}, Permit(this));
}

}  // namespace vellumo
