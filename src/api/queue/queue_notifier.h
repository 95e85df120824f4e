#pragma once
// QueueNotifier: "wake every current waiter" for coroutines and other asynchronous code.
//
// A task that wants to hear of the next change registers first (register_wakeup) and only then
// looks at the state it waits on; notify_all() wakes every registration that exists at that
// moment and stores nothing for registrations made later. So a change that lands between the
// look and the wait is never lost: the registration is already there to catch it.
//
// One registration (a Wakeup) catches one notify_all(). Its wait completes at once when that
// has already happened, honours per-operation cancellation (terminal, partial and total), so it
// can be raced with `||`, and completes on the waiter's own associated executor, never inline
// inside notify_all(). A cancelled wait completes with operation_aborted; the registration
// stays until its Wakeup is destroyed, which takes it off the notifier's list.
//
// Thread model: every member may be called from any thread.
// REQUIRES: the notifier outlives every Wakeup registered with it.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/defer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace vellumo::api {

class QueueNotifier {
  struct Waiter;

 public:
  // One registration. Move-only; destroying it unregisters it.
  class Wakeup {
   public:
    Wakeup(Wakeup&& other) noexcept;
    Wakeup& operator=(Wakeup&&) = delete;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();

    // Completes with success once notify_all() has run after the registration (at once when it
    // already has), or with boost::asio::error::operation_aborted when cancelled first.
    // REQUIRES: no other wait of this Wakeup is in progress.
    template <boost::asio::completion_token_for<void(boost::system::error_code)> Token>
    auto async_wait(Token&& token) {
      return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
          [this](auto handler) { initiate(std::move(handler)); }, token);
    }

    // async_wait in a coroutine; a cancelled wait throws boost::system::system_error with
    // operation_aborted, as every Asio operation awaited with use_awaitable does.
    boost::asio::awaitable<void> wait();

   private:
    friend class QueueNotifier;
    Wakeup(QueueNotifier& notifier, std::shared_ptr<Waiter> waiter)
        : notifier_(&notifier), waiter_(std::move(waiter)) {}

    template <class Handler>
    void initiate(Handler handler);

    QueueNotifier* notifier_;          // null once moved from
    std::shared_ptr<Waiter> waiter_;   // shared with the notifier's list and the cancel slot
  };

  QueueNotifier() = default;
  QueueNotifier(const QueueNotifier&) = delete;
  QueueNotifier& operator=(const QueueNotifier&) = delete;

  // Registers for the next notify_all().
  Wakeup register_wakeup();

  // Wakes every registration made before this call; later ones wait for the next call.
  void notify_all();

  // How many registrations wait for the next notify_all() at this moment.
  std::size_t registered() const;

 private:
  // Hands the outcome to a waiter on its own executor.
  using Completion = std::move_only_function<void(boost::system::error_code)>;

  // The shared state of one registration. Its own mutex, never taken together with the
  // notifier's: the cancellation slot reaches it without the notifier, which may be gone by
  // then.
  struct Waiter {
    // Parks `complete` until the wake-up, or completes it now when the wake-up (success) or a
    // cancellation that came before the wait (operation_aborted) is already there.
    void park(Completion complete);
    // The notify_all() this registration was waiting for.
    void wake();
    // Cancellation of the wait in progress, or of the next one when none is parked yet (the
    // cancellation may come between the slot's assignment and the parking).
    void abort();

    std::mutex mu;
    bool woken = false;          // guarded by mu; never cleared
    bool abort_pending = false;  // guarded by mu
    Completion parked;           // guarded by mu; the wait in progress, if any
  };

  // Takes `waiter` off the list when it is still there.
  void unregister(const std::shared_ptr<Waiter>& waiter);

  // Sections only splice, swap or scan the list: nothing in them allocates or throws, so a
  // plain mutex is enough and can never be left half-done.
  mutable std::mutex mu_;
  std::list<std::shared_ptr<Waiter>> waiters_;  // guarded by mu_
};

template <class Handler>
void QueueNotifier::Wakeup::initiate(Handler handler) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  // The slot is assigned before the handler is parked: once parked, another thread may
  // complete it and resume the waiter, which may then use the slot itself.
  if (slot.is_connected()) {
    slot.assign([waiter = waiter_](boost::asio::cancellation_type) { waiter->abort(); });
  }
  // The work guard keeps the waiter's executor running while it waits. The completion is
  // deferred, not posted: a wait cancelled by the `||` it is raced in, on the waiter's own
  // thread, then resumes there once the cancelling handler is done instead of waking another
  // thread for it.
  auto work = boost::asio::make_work_guard(handler);
  waiter_->park([handler = std::move(handler),
                 work = std::move(work)](boost::system::error_code error) mutable {
    auto executor = work.get_executor();
    boost::asio::defer(executor, [handler = std::move(handler), error]() mutable {
      std::move(handler)(error);
    });
    work.reset();
  });
}

}  // namespace vellumo::api
