#pragma once
// The queue wait of an admitted request: waiting for its turn to use the engine.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

#include "base/timing.h"
#include "api/queue/queue_permit.h"

namespace vellumo::api {

struct QueueWaitOutcome {
  enum class Kind {
    granted,    // the permit is activated: the request holds an engine slot
    cancelled,  // the ticket was cancelled (withdrawn from the queue) before it started
    timed_out,  // no turn within Timing::queue_wait
  };
  Kind kind;
  // From the ticket's admission to the outcome, on the queue's clock.
  std::chrono::nanoseconds waited{0};
};

// Waits until the permit's request may start. The concurrency limit is `slot_count` (the
// active engine's, at admission) clamped to 1..4. In a loop: register for the queue's next
// wake-up, try_activate; activated: wake every other waiter and answer granted; cancelled:
// answer cancelled; otherwise wait for the wake-up, the grace remainder of a young background
// ticket, or the deadline (timing.queue_wait after the start of this wait), whichever comes
// first, and try again; the deadline answers timed_out. The deadline and the grace remainder
// run on the io_context's steady timer; the time waited is read from the queue's clock.
// Cancellation of the awaiting coroutine (the client left) ends the wait with
// boost::system::system_error (operation_aborted), nothing left registered; the caller's
// permit, when dropped, then takes the request out of the queue.
// REQUIRES: `permit` is not activated and not moved from; it outlives the wait. The awaiting
// coroutine runs on a serial executor (the server's connections run on one) or a strand:
// the race of each round (Asio's `||`) is not safe where its two sides may run at once.
boost::asio::awaitable<QueueWaitOutcome> wait_for_turn(QueuePermit& permit,
                                                       std::uint64_t slot_count,
                                                       Timing timing);

}  // namespace vellumo::api
