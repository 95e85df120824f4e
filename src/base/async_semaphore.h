#pragma once
// AsyncSemaphore: a counting semaphore for Boost.Asio coroutines and other asynchronous code.
//
// A waiter never blocks a thread: `co_await gate.acquire()` suspends the coroutine until a
// permit is free. Permits are RAII objects; dropping one gives it back and wakes exactly one
// waiter, the longest waiting (first in, first out). A waiting acquisition honours per-operation
// cancellation (terminal, partial and total), so it can be raced against a deadline or a
// client's disconnect with `||`; a cancelled waiter takes no permit.
//
// Thread model: every member may be called from any thread. Completions run on the waiter's
// own associated executor, never inline inside acquire() or inside a permit's release.
// REQUIRES: the semaphore outlives every permit and every waiting acquisition.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace vellumo {

class AsyncSemaphore {
 public:
  // The right to proceed, held until destroyed (or released early). Move-only. An empty
  // permit (default-constructed, moved from, or handed to a cancelled waiter) holds nothing.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();

    // True while this object holds a permit.
    explicit operator bool() const { return owner_ != nullptr; }

    // Gives the permit back now; nothing when empty.
    void release();

   private:
    friend class AsyncSemaphore;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    AsyncSemaphore* owner_ = nullptr;
  };

  // Completion of an acquisition: success with a held permit, or
  // boost::asio::error::operation_aborted with an empty permit after a cancellation.
  using AcquireSignature = void(boost::system::error_code, Permit);

  explicit AsyncSemaphore(std::size_t permits);
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;
  // Acquisitions still waiting are dropped without completing, as an io_context drops its
  // handlers at shutdown.
  ~AsyncSemaphore();

  // Waits for a permit; the completion token decides the form of the answer, e.g.
  // `async_acquire(as_tuple(use_awaitable))` gives the error as a value.
  template <boost::asio::completion_token_for<AcquireSignature> Token>
  auto async_acquire(Token&& token) {
    return boost::asio::async_initiate<Token, AcquireSignature>(
        [this](auto handler) { initiate(std::move(handler)); }, token);
  }

  // Waits for a permit in a coroutine. A cancelled wait throws boost::system::system_error
  // with operation_aborted, as every Asio operation awaited with use_awaitable does.
  boost::asio::awaitable<Permit> acquire();

  // The number of permits free at this moment.
  std::size_t available() const;

 private:
  // Hands the outcome to a waiter on its own executor.
  using Completion = std::move_only_function<void(boost::system::error_code, Permit)>;

  struct Waiter {
    std::uint64_t id;
    Completion complete;
  };

  template <class Handler>
  void initiate(Handler handler);

  // Grants a free permit to `complete` at once (answers 0) or queues it (answers its waiter id).
  std::uint64_t grant_or_enqueue(Completion complete);
  // Takes a queued waiter out and completes it with operation_aborted; nothing when it is no
  // longer queued (granted or cancelled before).
  void cancel_waiter(std::uint64_t id);
  // Passes a returned permit to the first waiter, or puts it back.
  void release_permit();

  mutable std::mutex mu_;
  std::size_t available_;              // guarded by mu_
  std::uint64_t last_waiter_id_ = 0;   // guarded by mu_
  std::list<Waiter> waiters_;          // guarded by mu_; first in, first served
};

template <class Handler>
void AsyncSemaphore::initiate(Handler handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  // The work guard keeps the waiter's executor running while it waits.
  auto work = boost::asio::make_work_guard(handler);
  Completion complete = [handler = std::move(handler), work = std::move(work)](
                            boost::system::error_code error, Permit permit) mutable {
    auto executor = work.get_executor();
    boost::asio::post(executor, [handler = std::move(handler), error,
                                 permit = std::move(permit)]() mutable {
      std::move(handler)(error, std::move(permit));
    });
    work.reset();
  };
  const std::uint64_t waiter_id = grant_or_enqueue(std::move(complete));
  // The slot's handler may outlive the wait: it only names the waiter, and cancelling a waiter
  // that is no longer queued does nothing.
  if (waiter_id != 0 && slot.is_connected()) {
    slot.assign([this, waiter_id](boost::asio::cancellation_type) { cancel_waiter(waiter_id); });
  }
}

}  // namespace vellumo
