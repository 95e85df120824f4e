/*
 * Checks that a semaphore for Asio coroutines passes its permits on in arrival order, gives none
 * to a cancelled waiter and never admits more holders than it has permits. The single-threaded
 * tests drive an io_context by hand and look at the results between runs. A permit kept in an
 * optional is released by resetting the optional, and the context must run again before the next
 * waiter can receive it. The last test uses a thread pool instead, so that holders could really
 * overlap.
 */
#include "base/async_semaphore.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vellumo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Runs every handler that is ready, also after the context ran out of work before.
void run_ready(asio::io_context& io) {
  // A context that ran out of work counts as stopped and would run nothing more without the
  // restart. poll() does not block, so a waiter without a permit stays suspended and the test goes
  // on.
  io.restart();
  io.poll();
}

// A coroutine that takes a permit and keeps it in `held` until the test drops it.
asio::awaitable<void> take_permit(AsyncSemaphore& gate, std::optional<AsyncSemaphore::Permit>& held) {
  // Both parameters are references, so the semaphore and the optional must outlive the coroutine.
  // An empty `held` means that it is still waiting.
  held = co_await gate.acquire();
}

TEST(AsyncSemaphore, SecondWaiterWaitsUntilTheFirstPermitIsDropped) {
  asio::io_context io;
  AsyncSemaphore gate(1);
  std::optional<AsyncSemaphore::Permit> first;
  std::optional<AsyncSemaphore::Permit> second;

  asio::co_spawn(io, take_permit(gate, first), asio::detached);
  asio::co_spawn(io, take_permit(gate, second), asio::detached);
  run_ready(io);
  ASSERT_TRUE(first.has_value());
  // The optional only tells that acquire() returned. The permit itself is tested too, because a
  // cancelled acquisition yields an empty one.
  EXPECT_TRUE(*first);
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(gate.available(), 0u);

  first.reset();  // RAII release hands the permit straight to the waiter
  // The count stays 0 even before the waiter has resumed, so the freed permit is not on offer to a
  // newcomer in between.
  EXPECT_EQ(gate.available(), 0u);
  run_ready(io);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);

  second.reset();
  EXPECT_EQ(gate.available(), 1u);
}

TEST(AsyncSemaphore, ReleaseWakesExactlyOneWaiterInArrivalOrder) {
  asio::io_context io;
  AsyncSemaphore gate(1);
  std::optional<AsyncSemaphore::Permit> holder;
  std::vector<std::optional<AsyncSemaphore::Permit>> waiters(3);

  asio::co_spawn(io, take_permit(gate, holder), asio::detached);
  // The holder has to get its permit before the others are spawned, so that all three of them
  // queue behind it.
  run_ready(io);
  for (auto& waiter : waiters) {
    asio::co_spawn(io, take_permit(gate, waiter), asio::detached);
  }
  run_ready(io);
  ASSERT_TRUE(holder.has_value());

  // Each release lets the next waiter in, and only that one.
  std::optional<AsyncSemaphore::Permit>* current = &holder;
  // Round 0 drops the holder's permit and fills waiters[0] only; round 1 drops waiters[0] and
  // fills waiters[1]. After the last round waiters[2] holds the permit.
  for (std::size_t next = 0; next < waiters.size(); ++next) {
    current->reset();
    run_ready(io);
    // Starts at `next` because the earlier waiters have already given up their permits and are
    // empty again.
    for (std::size_t i = next; i < waiters.size(); ++i) {
      EXPECT_EQ(waiters[i].has_value(), i == next) << "after release " << next << ", waiter " << i;
    }
    current = &waiters[next];
  }
  current->reset();
  EXPECT_EQ(gate.available(), 1u);
}

TEST(AsyncSemaphore, CancelledWaiterTakesNoPermit) {
  asio::io_context io;
  AsyncSemaphore gate(1);
  std::optional<AsyncSemaphore::Permit> holder;
  std::optional<bool> deadline_won;

  asio::co_spawn(io, take_permit(gate, holder), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer deadline(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        // The holder keeps the only permit, so the timer must win. The operator cancels the loser
        // and gives a variant whose index is 0 for the permit and 1 for the timer.
        auto winner = co_await (gate.acquire() || deadline.async_wait(asio::use_awaitable));
        deadline_won = winner.index() == 1;
      },
      asio::detached);
  io.run();  // returns once the race is decided: the cancelled waiter leaves no work behind
  ASSERT_TRUE(deadline_won.has_value());
  EXPECT_TRUE(*deadline_won);

  holder.reset();
  EXPECT_EQ(gate.available(), 1u);  // the permit did not go to the cancelled waiter

  // A fresh acquisition must succeed, which shows that the cancelled waiter left nothing in the
  // queue that blocks those after it.
  std::optional<AsyncSemaphore::Permit> later;
  io.restart();
  asio::co_spawn(io, take_permit(gate, later), asio::detached);
  io.run();
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(*later);
}

TEST(AsyncSemaphore, CancellationIsReportedAsAValueWithAnEmptyPermit) {
  asio::io_context io;
  // With no permits at all, the acquisition can only complete through the cancellation.
  AsyncSemaphore gate(0);
  asio::cancellation_signal cancel;
  std::optional<boost::system::error_code> error;
  // Starts as true so that the later false can only have been set by the handler.
  bool permit_held = true;

  // The handler is bound to the io_context, so its results are looked at only after run_ready().
  gate.async_acquire(asio::bind_cancellation_slot(
      cancel.slot(),
      asio::bind_executor(io, [&](boost::system::error_code ec, AsyncSemaphore::Permit permit) {
        error = ec;
        permit_held = static_cast<bool>(permit);
      })));
  run_ready(io);
  EXPECT_FALSE(error.has_value());

  cancel.emit(asio::cancellation_type::terminal);
  run_ready(io);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, asio::error::operation_aborted);
  EXPECT_FALSE(permit_held);
  cancel.emit(asio::cancellation_type::terminal);  // a late cancellation changes nothing
  // Neither cancellation may add a permit: the count is still the 0 it began with.
  EXPECT_EQ(gate.available(), 0u);
}

TEST(AsyncSemaphore, OnePermitAdmitsOneHolderAtATimeAcrossThreads) {
  constexpr int kTasks = 200;
  asio::thread_pool pool(4);
  AsyncSemaphore gate(1);
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<int> finished{0};

  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          // The permit lives until the coroutine ends, after `inside` has been lowered, so the
          // next holder starts counting from 0.
          auto permit = co_await gate.acquire();
          const int now = ++inside;
          int seen = most_inside.load();
          // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 2 and
          // seen = 1 the loop stores 2, but if another thread has stored 3 meanwhile, `seen`
          // becomes 3 and the loop ends.
          while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
          }
          // Suspends while the permit is held, which frees the thread for other tasks and gives
          // them the chance to enter if the semaphore let them.
          asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::microseconds(50));
          co_await pause.async_wait(asio::use_awaitable);
          --inside;
          ++finished;
        },
        asio::detached);
  }
  // Waits for all tasks, so the counters are final and the locals they refer to are still alive.
  pool.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_EQ(gate.available(), 1u);
}

}  // namespace
}  // namespace vellumo
