#pragma once
// QueueState: the fields of the request queue behind its lock, and the calculations that read
// them (start order, wait estimates). Not thread-safe: RequestQueue holds it in a Guarded and
// calls these only inside its sections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/saturating.h"
#include "api/queue/queue_ticket.h"
#include "api/queue/service_samples.h"

namespace vellumo::api {

// A request that holds an engine slot.
struct ActiveRequest {
  std::shared_ptr<QueueTicket> ticket;
  Clock::MonotonicPoint started_at;
};

// The queue's rules for choosing the next ticket.
struct DispatchPolicy {
  std::chrono::nanoseconds aging_threshold;  // a non-interactive ticket this old goes first
  std::uint64_t streak_limit;                // interactive starts in a row before a memory one
};

struct QueueState {
  // The most tickets that wait at once; `pending` has room for them from the start, so
  // inserting never allocates.
  static constexpr std::size_t kMaxPending = 5;

  QueueState() { pending.reserve(kMaxPending); }

  // The index into `pending` of the ticket that starts next, or none when nothing waits:
  //   1. the earliest admitted non-interactive ticket that has waited at least
  //      `policy.aging_threshold` (on equal instants the one nearer the front);
  //   2. after `policy.streak_limit` interactive starts in a row, the first memory ticket, or
  //      the front when none waits;
  //   3. the front.
  std::optional<std::size_t> next_dispatch_index(Clock::MonotonicPoint now,
                                                 const DispatchPolicy& policy) const;

  // The predicted wait in whole seconds of a ticket at 1-based `position` of the start order,
  // sharing `capacity` slots (0 counts as 1); none while too few service samples exist.
  // Saturates at the largest value instead of overflowing.
  std::optional<std::uint64_t> estimate_wait(std::uint64_t position, std::uint64_t capacity,
                                             Clock::MonotonicPoint now) const;

  // The waiting tickets, ordered by priority and, within one priority, by admission.
  std::vector<std::shared_ptr<QueueTicket>> pending;
  // The requests that hold a slot, in the order they took it.
  std::vector<ActiveRequest> active;
  ServiceSamples service_samples;
  // The last admission of an interactive ticket or release of an activated one.
  std::optional<Clock::MonotonicPoint> last_interactive;
  std::uint64_t rejected_full = 0;       // saturating
  std::uint64_t rejected_source = 0;     // saturating
  std::uint64_t active_count = 0;        // always active.size()
  std::uint64_t interactive_streak = 0;  // saturating
  bool admission_paused = false;
};

// The 1-based place in the start order (the dispatch index first, then every other ticket in
// queue order) of the ticket at `index` of `pending`.
std::uint64_t start_position(std::size_t index, std::size_t dispatch_index);

// 0 counts as one slot.
inline std::uint64_t at_least_one_slot(std::uint64_t capacity) {
  return capacity == 0 ? 1 : capacity;
}

}  // namespace vellumo::api
