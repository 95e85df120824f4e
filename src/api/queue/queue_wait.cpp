/*
 * Suspends a request's coroutine until the queue gives it a slot, its ticket is cancelled or its
 * time runs out. Each round asks the queue through try_activate and then sleeps on two things at
 * once, the queue-wide wake-up and a timer. A wake-up is only a hint to ask again; the decision is
 * made inside the queue's lock.
 */
#include "api/queue/queue_wait.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "api/queue/request_queue.h"

namespace vellumo::api {

namespace {

constexpr std::uint64_t kMostConcurrentRequests = 4;

using SteadyPoint = std::chrono::steady_clock::time_point;

// When the timer of one round fires: the deadline, or the end of the grace period when that
// comes first.
SteadyPoint round_end(SteadyPoint deadline, const Activation& activation) {
  if (!activation.grace_remainder) {
    return deadline;
  }
  // Rounded up, so the timer does not fire just before the grace period ends and cost an extra
  // round.
  const auto grace_end = std::chrono::steady_clock::now() +
                         std::chrono::ceil<SteadyPoint::duration>(*activation.grace_remainder);
  return std::min(deadline, grace_end);
}

}  // namespace

boost::asio::awaitable<QueueWaitOutcome> wait_for_turn(QueuePermit& permit,
                                                       std::uint64_t slot_count,
                                                       Timing timing) {
  using namespace boost::asio::experimental::awaitable_operators;
  RequestQueue& queue = permit.queue();
  const std::uint64_t limit = std::clamp<std::uint64_t>(slot_count, 1, kMostConcurrentRequests);
  const auto outcome = [&](QueueWaitOutcome::Kind kind) {
    return QueueWaitOutcome{kind, queue.clock().monotonic_now() - permit.ticket()->enqueued_at};
  };
  // Fixed once before the loop, so wake-ups and grace rounds do not extend the total wait.
  const SteadyPoint deadline = std::chrono::steady_clock::now() + timing.queue_wait;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Registered before the check, so a change during the check still wakes this round.
    auto wakeup = queue.waiters().register_wakeup();
    const Activation activation = queue.try_activate(permit, limit);
    if (activation.kind == Activation::Kind::activated) {
      // Another ticket is now next and may fit into a remaining slot, but it learns of that only
      // by asking again.
      queue.waiters().notify_all();
      co_return outcome(QueueWaitOutcome::Kind::granted);
    }
    if (activation.kind == Activation::Kind::cancelled) {
      co_return outcome(QueueWaitOutcome::Kind::cancelled);
    }
    timer.expires_at(round_end(deadline, activation));
    const auto woken = co_await (wakeup.wait() || timer.async_wait(boost::asio::use_awaitable));
    // Index 1 means the timer won. It may have fired for the grace period, so the deadline is
    // checked separately; a wake-up gets another try_activate first.
    if (woken.index() == 1 && std::chrono::steady_clock::now() >= deadline) {
      co_return outcome(QueueWaitOutcome::Kind::timed_out);
    }
  }
}

}  // namespace vellumo::api
