/*
 * Admits requests into a short priority list, moves them one at a time into the list of slot
 * holders, and removes them when they finish or are withdrawn. A ticket goes through admit, then
 * try_activate until it is activated, then release; cancel_pending can take it out before
 * activation. Each operation reads the clock first, changes the shared QueueState in one locked
 * section, and notifies waiters afterwards. The start order is computed anew from the state each
 * time, so a change to the lists can alter whose turn it is.
 */
#include "api/queue/request_queue.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <utility>

namespace vellumo::api {

namespace {

// Whether a request waits or holds a slot.
bool holds_requests(const QueueState& state) {
  return state.active_count != 0 || !state.active.empty() || !state.pending.empty();
}

constexpr std::uint64_t kServiceEstimateWithoutSamples = 30;
constexpr std::uint64_t kShortestServiceEstimate = 15;
constexpr std::uint64_t kLongestServiceEstimate = 120;

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(elapsed).count();
  // Rounds down, and an instant later than now counts as 0 instead of wrapping to a huge unsigned
  // number.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::vector<QueueSnapshot::SourceCount> count_by_source(const QueueState& state) {
  // The keys are views into the tickets' own source texts, valid because the caller holds the lock
  // and the list keeps the tickets alive. The map's ordering gives the ascending order of the
  // result.
  std::map<std::string_view, std::uint64_t> counts;
  for (const auto& ticket : state.pending) {
    ++counts[ticket->source];
  }
  std::vector<QueueSnapshot::SourceCount> by_source;
  for (const auto& [source, count] : counts) {
    by_source.push_back({std::string(source), count});
  }
  return by_source;
}

QueueSnapshot::ActiveEntry active_entry(const ActiveRequest& request,
                                        Clock::MonotonicPoint now) {
  const QueueTicket& ticket = *request.ticket;
  ActiveRequestState state = ActiveRequestState::running;
  // Draining is tested first, so a ticket that was cancelled and then lost its client is shown as
  // draining.
  if (ticket.draining.load()) {
    state = ActiveRequestState::draining;
  } else if (ticket.cancelled()) {
    state = ActiveRequestState::cancelling;
  }
  return {ticket.request_id, ticket.source, ticket.client,
          whole_millis(now - request.started_at), state};
}

}  // namespace

RequestQueue::RequestQueue(const Clock& clock, const Timing& timing)
    : clock_(clock),
      background_grace_(timing.background_grace),
      aging_threshold_(timing.queue_aging_threshold) {}

// The return type is deduced, so this definition has to stand before every use of it in the file.
template <class Fn>
auto RequestQueue::locked(Fn&& fn) const {
  auto result = state_.with([&fn](QueueState& state) noexcept { return fn(state); });
  assert(result.has_value());
  return *std::move(result);
}

DispatchPolicy RequestQueue::dispatch_policy() const {
  return DispatchPolicy{.aging_threshold = aging_threshold_, .streak_limit = kStreakLimit};
}

std::expected<Admitted, QueueRejection> RequestQueue::admit(QueueAdmission request,
                                                            std::uint64_t capacity) {
  // Worked out before the texts of the request are moved into the ticket below; afterwards
  // request.source no longer holds the source.
  const QueuePriority priority =
      queue_priority_for(request.source, request.workload, request.memory_source);
  const auto now = clock_.monotonic_now();
  // Allocated before the lock is taken, which keeps the section short. A refused ticket is simply
  // freed on return.
  auto ticket = std::make_shared<QueueTicket>(std::move(request.request_id),
                                              std::move(request.source),
                                              std::move(request.client), priority, now);
  const auto admitted = locked([&](QueueState& state) -> std::expected<std::uint64_t,
                                                                       QueueRejection> {
    if (state.admission_paused) {
      return std::unexpected(QueueRejection{QueueRejection::Reason::paused});
    }
    if (state.pending.size() >= kMaxPending) {
      saturating_increment(state.rejected_full);
      return std::unexpected(QueueRejection{QueueRejection::Reason::full});
    }
    const auto same_source = std::ranges::count_if(
        state.pending, [&](const auto& waiting) { return waiting->source == ticket->source; });
    if (static_cast<std::size_t>(same_source) >= kMaxPendingPerSource) {
      saturating_increment(state.rejected_source);
      return std::unexpected(QueueRejection{QueueRejection::Reason::source_limit});
    }
    // Finds the first ticket with a larger priority value, so equal ones keep their admission
    // order. With the values 0, 0, 2 waiting, a new 1 goes to index 2.
    const auto behind = std::ranges::find_if(
        state.pending, [&](const auto& waiting) { return waiting->priority > priority; });
    const auto index = static_cast<std::size_t>(behind - state.pending.begin());
    // Estimated from the place in the priority list, before any aging or streak rule is applied. A
    // prediction of exactly kMaxWaitSeconds is still admitted, and no prediction means no refusal.
    const auto predicted = state.estimate_wait(index + 1, capacity, now);
    if (predicted && *predicted > kMaxWaitSeconds) {
      return std::unexpected(QueueRejection{QueueRejection::Reason::wait_too_long, *predicted});
    }
    // Placed after every refusal, so an interactive request that is turned away does not prolong
    // the grace period for background tickets.
    if (ticket->interactive) {
      state.last_interactive = now;
    }
    // The iterator is still valid because nothing has changed the list since the search.
    state.pending.insert(behind, ticket);
    // Never none: the queue holds at least the new ticket.
    const auto dispatch = state.next_dispatch_index(now, dispatch_policy());
    return start_position(index, dispatch.value_or(0));
  });
  if (!admitted) {
    return std::unexpected(admitted.error());
  }
  waiters_.notify_all();
  return Admitted{QueuePermit(shared_from_this(), std::move(ticket)), *admitted};
}

Activation RequestQueue::try_activate(QueuePermit& permit, std::uint64_t capacity) {
  const auto& ticket = permit.ticket_;
  const auto now = clock_.monotonic_now();
  return locked([&](QueueState& state) -> Activation {
    // Checked before the list is searched: cancel_pending has already removed the ticket, so
    // without this test the wait would keep getting not_yet until its deadline.
    if (ticket->cancelled()) {
      return {Activation::Kind::cancelled, std::nullopt};
    }
    const auto dispatch = state.next_dispatch_index(now, dispatch_policy());
    // Compares the shared pointers, not the request ids, so two requests with the same id are
    // still told apart.
    if (!dispatch || state.pending[*dispatch] != ticket) {
      return {Activation::Kind::not_yet, std::nullopt};
    }
    std::optional<std::chrono::nanoseconds> grace;
    const bool young = now - ticket->enqueued_at < aging_threshold_;
    // A background ticket past the aging threshold skips the grace, so steady interactive traffic
    // cannot hold it back this way without end.
    if (ticket->priority == QueuePriority::background && young && state.last_interactive) {
      const auto since_interactive = now - *state.last_interactive;
      if (since_interactive < background_grace_) {
        // With a grace of 5 seconds and interactive activity 2 seconds ago, the remainder is 3
        // seconds.
        grace = background_grace_ - since_interactive;
      }
    }
    // Grace holds the ticket back even when a slot is free. When only the slots are missing, no
    // remainder is returned, and the caller depends on the wake-up from a release.
    if (grace || state.active_count >= at_least_one_slot(capacity)) {
      return {Activation::Kind::not_yet, grace};
    }
    state.active.push_back(ActiveRequest{ticket, now});
    // The index from next_dispatch_index still fits, as the pending list has not changed in this
    // section.
    state.pending.erase(state.pending.begin() + static_cast<std::ptrdiff_t>(*dispatch));
    ++state.active_count;
    if (ticket->interactive) {
      saturating_increment(state.interactive_streak);
    } else {
      // Any other start ends the streak, whether a memory, an aged or a background ticket was
      // chosen, so the count towards kStreakLimit begins again.
      state.interactive_streak = 0;
    }
    // Set in the same section as the lists, so the permit and the queue agree on whether a slot is
    // held.
    permit.activated_ = true;
    return {Activation::Kind::activated, std::nullopt};
  });
}

void RequestQueue::release(const std::shared_ptr<QueueTicket>& ticket, bool activated) noexcept {
  const auto now = clock_.monotonic_now();
  locked([&](QueueState& state) {
    if (!activated) {
      // Erases by pointer and does nothing when cancel_pending has already withdrawn the ticket.
      std::erase(state.pending, ticket);
      return;
    }
    if (state.active_count > 0) {
      --state.active_count;
    }
    if (ticket->interactive) {
      // The grace period is thus measured from the end of an interactive run too, not just from
      // its admission.
      state.last_interactive = now;
    }
    const auto entry = std::ranges::find_if(
        state.active, [&](const ActiveRequest& request) { return request.ticket == ticket; });
    if (entry != state.active.end()) {
      // Recorded before the erase, which invalidates the entry. Only runs that held a slot become
      // samples, so time spent waiting does not enter the mean.
      state.service_samples.record_run(now - entry->started_at);
      state.active.erase(entry);
    }
  });
  // A freed slot or a vacated place can make another ticket eligible, so all waiters ask again.
  waiters_.notify_all();
}

std::uint64_t RequestQueue::service_estimate_secs() const {
  const auto mean =
      locked([](QueueState& state) { return state.service_samples.mean_seconds(); });
  if (!mean) {
    return kServiceEstimateWithoutSamples;
  }
  // A mean of 8 gives 15, a mean of 50 stays 50, and a mean of 200 gives 120.
  return std::clamp(*mean, kShortestServiceEstimate, kLongestServiceEstimate);
}

bool RequestQueue::cancel_active(std::string_view request_id) {
  const auto ticket = locked([&](QueueState& state) -> std::shared_ptr<QueueTicket> {
    const auto found = std::ranges::find_if(state.active, [&](const ActiveRequest& request) {
      return request.ticket->request_id == request_id;
    });
    if (found == state.active.end() || found->ticket->draining.load()) {
      return nullptr;
    }
    // Flagged under the lock, so a drain starting now sees the cancellation and one that
    // started first is never cancelled.
    found->ticket->cancel_flag.store(true);
    // Returning a shared pointer keeps the ticket alive after the lock is released, even if its
    // request ends at that moment.
    return found->ticket;
  });
  if (!ticket) {
    return false;
  }
  // The flag is already set; this call is here for the notification, which is sent outside the
  // lock. The slot stays taken until release.
  ticket->cancel();
  return true;
}

void RequestQueue::mark_draining(QueueTicket& ticket) {
  locked([&ticket](QueueState&) { ticket.draining.store(true); });
}

bool RequestQueue::cancel_pending(std::string_view request_id) {
  const auto ticket = locked([&](QueueState& state) -> std::shared_ptr<QueueTicket> {
    const auto found = std::ranges::find_if(
        state.pending, [&](const auto& waiting) { return waiting->request_id == request_id; });
    if (found == state.pending.end()) {
      return nullptr;
    }
    // Takes over the ticket before the erase shifts later elements onto its place, so it can still
    // be flagged and returned.
    auto withdrawn = std::move(*found);
    state.pending.erase(found);
    // Flagged before the lock is released, so no try_activate can miss it.
    withdrawn->cancel_flag.store(true);
    return withdrawn;
  });
  if (!ticket) {
    return false;
  }
  ticket->cancel();
  // Needed besides cancel(): wait_for_turn sleeps on the queue-wide waiters, not on the ticket's
  // own notifier.
  waiters_.notify_all();
  return true;
}

Result<AdmissionPauseGuard> RequestQueue::pause_admission_if_idle() {
  const auto refusal = locked([](QueueState& state) -> std::optional<std::string_view> {
    if (state.admission_paused) {
      return "already paused";
    }
    if (holds_requests(state)) {
      return "busy";
    }
    // Set in the same section as the idle check, so no admission can slip in between. From here on
    // admit refuses with paused.
    state.admission_paused = true;
    return std::nullopt;
  });
  if (refusal) {
    return fail(std::string(*refusal));
  }
  return AdmissionPauseGuard(shared_from_this());
}

bool RequestQueue::holds_no_request() const {
  return locked([](QueueState& state) { return !holds_requests(state); });
}

void RequestQueue::end_admission_pause() noexcept {
  // A plain reset is enough without a count, since a second pause is refused while one is in
  // force.
  locked([](QueueState& state) { state.admission_paused = false; });
  waiters_.notify_all();
}

std::size_t RequestQueue::waiting_count() const {
  return locked([](QueueState& state) { return state.pending.size(); });
}

QueueSnapshot RequestQueue::snapshot(std::uint64_t capacity) const {
  // One instant serves the whole record, so ages, start order and estimates agree with each other.
  const auto now = clock_.monotonic_now();
  return locked([&](QueueState& state) {
    QueueSnapshot snapshot;
    snapshot.rejected_full = state.rejected_full;
    snapshot.rejected_source = state.rejected_source;
    snapshot.admission_paused = state.admission_paused;
    snapshot.pending_by_source = count_by_source(state);
    snapshot.active = state.active_count;
    snapshot.capacity = at_least_one_slot(capacity);
    snapshot.pending = state.pending.size();
    snapshot.max_pending = kMaxPending;
    snapshot.max_wait_seconds = kMaxWaitSeconds;
    snapshot.average_service_seconds = state.service_samples.mean_seconds();
    const auto dispatch = state.next_dispatch_index(now, dispatch_policy());
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
      const QueueTicket& ticket = *state.pending[i];
      // The fallback 0 is not reached here: the loop body runs only when a ticket waits, and then
      // a dispatch index exists.
      const std::uint64_t position = start_position(i, dispatch.value_or(0));
      snapshot.requests.push_back({ticket.source, ticket.request_id, position,
                                   whole_millis(now - ticket.enqueued_at),
                                   state.estimate_wait(position, capacity, now),
                                   ticket.priority});
    }
    // The list is in priority order, which differs from the start order when a later ticket goes
    // first. With three waiting and index 2 next, the places come out as 2, 3, 1 and need sorting.
    std::ranges::sort(snapshot.requests, {}, &QueueSnapshot::WaitingEntry::position);
    for (const ActiveRequest& request : state.active) {
      snapshot.active_requests.push_back(active_entry(request, now));
    }
    return snapshot;
  });
}

}  // namespace vellumo::api
