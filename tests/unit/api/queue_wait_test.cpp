// Waiting for a turn in the request queue, and waiting for a ticket's cancellation: wake-ups,
// withdrawal, the deadline, the grace timer and coroutine cancellation, on a real io_context.
#include "api/queue/queue_wait.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "api/queue/request_queue.h"
#include "api/queue/wait_for_cancellation.h"

namespace vellumo::gateway {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = QueueWaitOutcome::Kind;

// Generous: only for liveness, never for speed.
constexpr auto kLiveness = 20s;

class QueueWaitTest : public ::testing::Test {
 protected:
  Admitted admit(const std::string& source = "127.0.0.1") {
    auto admitted = queue_->admit({.request_id = "req-" + std::to_string(++last_id_),
                                   .source = source,
                                   .memory_source = "10.0.0.50",
                                   .client = "internal"},
                                  1);
    EXPECT_TRUE(admitted.has_value());
    return std::move(admitted.value());
  }

  // An activated permit holding the only slot.
  QueuePermit running() {
    Admitted admitted = admit();
    EXPECT_EQ(queue_->try_activate(admitted.permit, 1).kind, Activation::Kind::activated);
    return std::move(admitted.permit);
  }

  // Spawns wait_for_turn for `permit`; every outcome it reaches is counted in `outcomes_`.
  void spawn_wait(QueuePermit& permit, const Timing& timing = {}) {
    asio::co_spawn(
        io_,
        [this, &permit, timing]() -> asio::awaitable<void> {
          const QueueWaitOutcome outcome = co_await wait_for_turn(permit, 1, timing);
          outcomes_.push_back(outcome.kind);
        },
        asio::detached);
  }

  // Runs the io_context until `done` holds (or the liveness limit passes).
  template <class Done>
  void run_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + kLiveness;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      io_.restart();
      io_.run_for(5ms);
    }
  }

  // Runs the io_context until the waiters have parked on the queue's wake-up.
  void run_until_waiting(std::size_t waiters) {
    run_until([&] { return queue_->waiters().registered() == waiters; });
  }

  asio::io_context io_;
  std::shared_ptr<RequestQueue> queue_ = std::make_shared<RequestQueue>();
  std::vector<Kind> outcomes_;
  int last_id_ = 0;
};

TEST_F(QueueWaitTest, ReleaseOfTheRunningRequestGrantsTheTurnOnce) {
  std::optional<QueuePermit> first = running();
  Admitted second = admit();
  spawn_wait(second.permit);
  run_until_waiting(1);
  EXPECT_TRUE(outcomes_.empty());

  first.reset();
  run_until([&] { return !outcomes_.empty(); });
  io_.restart();
  io_.poll();
  EXPECT_EQ(outcomes_, std::vector<Kind>{Kind::granted});
  EXPECT_TRUE(second.permit.activated());
  EXPECT_EQ(queue_->snapshot(1).active, 1u);
  EXPECT_EQ(queue_->waiters().registered(), 0u);
}

TEST_F(QueueWaitTest, WithdrawnRequestEndsCancelled) {
  QueuePermit first = running();
  Admitted second = admit();
  spawn_wait(second.permit);
  run_until_waiting(1);

  ASSERT_TRUE(queue_->cancel_pending("req-2"));
  run_until([&] { return !outcomes_.empty(); });
  EXPECT_EQ(outcomes_, std::vector<Kind>{Kind::cancelled});
  EXPECT_FALSE(second.permit.activated());
}

TEST_F(QueueWaitTest, NoTurnWithinTheWaitLimitEndsTimedOut) {
  QueuePermit first = running();
  Admitted second = admit();
  Timing timing;
  timing.queue_wait = 50ms;
  spawn_wait(second.permit, timing);
  run_until([&] { return !outcomes_.empty(); });
  EXPECT_EQ(outcomes_, std::vector<Kind>{Kind::timed_out});
  EXPECT_EQ(queue_->waiters().registered(), 0u);
}

TEST_F(QueueWaitTest, BackgroundTicketStartsWhenItsGraceEndsWithoutAnyWakeUp) {
  Timing timing;
  timing.background_grace = 30ms;
  queue_ = std::make_shared<RequestQueue>(system_clock(), timing);
  { Admitted interactive = admit(); }  // interactive activity, then the queue is empty again
  Admitted background = admit("10.0.0.9");
  spawn_wait(background.permit, timing);
  run_until([&] { return !outcomes_.empty(); });
  EXPECT_EQ(outcomes_, std::vector<Kind>{Kind::granted});
}

TEST_F(QueueWaitTest, CancelledWaiterLeavesTheQueueAndUnregisters) {
  QueuePermit first = running();
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(
      io_,
      [this]() -> asio::awaitable<void> {
        Admitted waiting = admit();
        co_await wait_for_turn(waiting.permit, 1, Timing{});
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error) {
        aborted = error != nullptr;
      }));
  run_until_waiting(1);
  EXPECT_EQ(queue_->snapshot(1).pending, 1u);

  cancel.emit(asio::cancellation_type::terminal);
  run_until([&] { return aborted; });
  EXPECT_TRUE(aborted);
  EXPECT_EQ(queue_->snapshot(1).pending, 0u);
  EXPECT_EQ(queue_->waiters().registered(), 0u);
}

TEST_F(QueueWaitTest, CancellationWaitEndsWhenTheRunningRequestIsCancelled) {
  QueuePermit first = running();
  bool ended = false;
  asio::co_spawn(io_, wait_for_cancellation(first.ticket()), [&](std::exception_ptr error) {
    ended = error == nullptr;
  });
  run_until([&] { return first.ticket()->cancel_notify.registered() == 1; });
  EXPECT_FALSE(ended);

  ASSERT_TRUE(queue_->cancel_active("req-1"));
  run_until([&] { return ended; });
  EXPECT_TRUE(ended);
}

TEST_F(QueueWaitTest, CancellationWaitLosesARaceAndLeavesNothingRegistered) {
  using namespace asio::experimental::awaitable_operators;
  QueuePermit first = running();
  for (const std::shared_ptr<QueueTicket>& ticket : {first.ticket(), std::shared_ptr<QueueTicket>()}) {
    std::optional<std::size_t> winner;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(io_, 10ms);
          const auto won =
              co_await (wait_for_cancellation(ticket) || timer.async_wait(asio::use_awaitable));
          winner = won.index();
        },
        asio::detached);
    run_until([&] { return winner.has_value(); });
    EXPECT_EQ(winner, 1u) << (ticket ? "ticket" : "no ticket");
  }
  EXPECT_EQ(first.ticket()->cancel_notify.registered(), 0u);
}

}  // namespace
}  // namespace vellumo::gateway
