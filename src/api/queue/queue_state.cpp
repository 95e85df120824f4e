/*
 * Computes which waiting ticket starts next, how long a place in line is likely to wait, and how
 * an index in the list maps to a place in the start order. The list itself stays in priority
 * order; an aged or memory ticket jumps ahead only through the chosen index, which start_position
 * then accounts for.
 */
#include "api/queue/queue_state.h"

#include <algorithm>
#include <limits>

namespace vellumo::api {

namespace {

std::uint64_t whole_seconds(std::chrono::nanoseconds elapsed) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(elapsed).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::optional<std::size_t> QueueState::next_dispatch_index(Clock::MonotonicPoint now,
                                                           const DispatchPolicy& policy) const {
  std::optional<std::size_t> aged;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const QueueTicket& ticket = *pending[i];
    const bool old_enough = now - ticket.enqueued_at >= policy.aging_threshold;
    if (ticket.interactive || !old_enough) {
      continue;
    }
    // The strict comparison keeps the ticket nearer the front when two instants are equal.
    if (!aged || ticket.enqueued_at < pending[*aged]->enqueued_at) {
      aged = i;
    }
  }
  // With nothing pending, aged is none as well, so this one return also answers the empty queue.
  if (aged || pending.empty()) {
    return aged;
  }
  if (interactive_streak >= policy.streak_limit) {
    const auto memory = std::ranges::find_if(
        pending, [](const auto& ticket) { return ticket->priority == QueuePriority::memory; });
    if (memory != pending.end()) {
      return static_cast<std::size_t>(memory - pending.begin());
    }
  }
  return 0;
}

std::optional<std::uint64_t> QueueState::estimate_wait(std::uint64_t position,
                                                       std::uint64_t capacity,
                                                       Clock::MonotonicPoint now) const {
  const auto mean = service_samples.mean_seconds();
  if (!mean) {
    return std::nullopt;
  }
  const std::uint64_t slots = at_least_one_slot(capacity);
  std::uint64_t head = 0;
  // With a slot free the head wait is 0; otherwise it is the shortest remaining run, where a run
  // past the mean counts as 0.
  if (active_count >= slots) {
    head = *mean;
    for (const ActiveRequest& entry : active) {
      const std::uint64_t ran = whole_seconds(now - entry.started_at);
      head = std::min(head, ran >= *mean ? 0 : *mean - ran);
    }
  }
  const std::uint64_t ahead = position == 0 ? 0 : position - 1;
  // Example: mean 30, two slots busy for 10 and 25 seconds, position 4. The head is 5, three
  // tickets are ahead, 3 / 2 gives one full round, and the result is 35.
  return saturating_add(head, saturating_multiply(ahead / slots, *mean));
}

std::uint64_t start_position(std::size_t index, std::size_t dispatch_index) {
  if (index == dispatch_index) {
    return 1;
  }
  // With dispatch index 2, the indices 0, 1, 2, 3 get the places 2, 3, 1, 4.
  return index < dispatch_index ? index + 2 : index + 1;
}

}  // namespace vellumo::api
