// Waiting for a turn in the request queue, and racing a ticket's cancellation: wake-ups,
// withdrawal, the deadline, the grace timer and coroutine cancellation, on a real io_context.
#include "api/queue/queue_wait.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "api/queue/request_queue.h"
#include "api/queue/unless_ticket_cancelled.h"

namespace vellumo::api {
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

// A stage's operation: answers `value` after `delay`, or throws operation_aborted when cancelled.
asio::awaitable<int> answer_after(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

// How a raced operation ended: its value, none (the ticket was cancelled), or an exception.
struct RaceEnd {
  bool ended = false;
  std::optional<int> value;
  bool threw = false;
};

TEST_F(QueueWaitTest, ARacedOperationIsCutShortByItsTicketsCancellationAndOnlyByIt) {
  struct Case {
    const char* name;
    bool ticket;
    bool cancel_before;  // the ticket is cancelled before the race starts
    bool cancel_during;  // the ticket is cancelled while the operation runs
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"operation wins", true, false, false, 7},
      {"no ticket: operation wins", false, false, false, 7},
      {"cancelled while running", true, false, true, std::nullopt},
      {"cancelled before", true, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueuePermit permit = running();
    const std::shared_ptr<QueueTicket> ticket = c.ticket ? permit.ticket() : nullptr;
    if (c.cancel_before) {
      ASSERT_TRUE(queue_->cancel_active(permit.ticket()->request_id));
    }
    const auto delay = c.cancel_during ? 10s : 10ms;
    RaceEnd end;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          end.value = co_await unless_ticket_cancelled(ticket, answer_after(delay, 7));
          end.ended = true;
        },
        [&](std::exception_ptr error) { end.threw = error != nullptr; });
    if (c.cancel_during) {
      run_until([&] { return permit.ticket()->cancel_notify.registered() == 1; });
      ASSERT_TRUE(queue_->cancel_active(permit.ticket()->request_id));
    }
    run_until([&] { return end.ended || end.threw; });
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.threw);
    EXPECT_EQ(end.value, c.expected);
    EXPECT_EQ(permit.ticket()->cancel_notify.registered(), 0u);
  }
}

// A stage that fails by throwing after `delay`.
asio::awaitable<int> throw_after(std::chrono::milliseconds delay) {
  co_await answer_after(delay, 0);
  if (delay.count() >= 0) {
    throw std::runtime_error("stage failed");
  }
  co_return 0;
}

// Neither passes for the ticket's cancellation: the client leaving (the awaiting coroutine is
// cancelled) and a stage that throws both end the race with an exception.
TEST_F(QueueWaitTest, ARacedOperationEndsWithAnExceptionWhenTheClientLeavesOrTheStageThrows) {
  for (const bool with_ticket : {true, false}) {
    for (const bool client_leaves : {true, false}) {
      SCOPED_TRACE(std::string(with_ticket ? "ticket" : "no ticket") +
                   (client_leaves ? ", client leaves" : ", stage throws"));
      QueuePermit permit = running();
      const std::shared_ptr<QueueTicket> ticket = with_ticket ? permit.ticket() : nullptr;
      asio::cancellation_signal leave;
      RaceEnd end;
      asio::co_spawn(
          io_,
          [&]() -> asio::awaitable<void> {
            // Chosen before the co_await: GCC 12 frees a ?: of two coroutine calls twice when it
            // stands inside the co_await's operand.
            asio::awaitable<int> stage = client_leaves ? answer_after(10s, 7) : throw_after(10ms);
            end.value = co_await unless_ticket_cancelled(ticket, std::move(stage));
            end.ended = true;
          },
          asio::bind_cancellation_slot(
              leave.slot(), [&](std::exception_ptr error) { end.threw = error != nullptr; }));
      if (client_leaves) {
        io_.restart();
        io_.run_for(20ms);
        leave.emit(asio::cancellation_type::terminal);
      }
      run_until([&] { return end.ended || end.threw; });
      EXPECT_TRUE(end.threw);
      EXPECT_FALSE(end.ended);
      EXPECT_FALSE(permit.ticket()->cancelled());
      EXPECT_EQ(permit.ticket()->cancel_notify.registered(), 0u);
    }
  }
}

}  // namespace
}  // namespace vellumo::api
