#pragma once
// RequestQueue: the gateway's admission queue for inference requests. It decides which request
// may use the engine next, how long the others wait, and which are refused at the door.
//
// One lives in RuntimeState for the whole run, shared by reference (std::shared_ptr; permits
// and pause guards hold it too). Users: the chat pipeline admits each request, waits for its
// turn (wait_for_turn, queue_wait.h) and holds the permit until the request ends; the queue
// routes read snapshots and withdraw waiting requests; the window cancels running ones;
// maintenance pauses admission; runtime switches read a snapshot to see whether it is idle.
//
// Thread model: every member may be called from any thread. Each operation takes the queue's
// lock for one short section and never holds it across a wait; waiters are woken after the
// lock is released. A waiter registers with waiters() before it checks (try_activate), so no
// wake-up between the check and the wait is lost.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/timing.h"
#include "api/queue/admission_pause_guard.h"
#include "api/queue/queue_notifier.h"
#include "api/queue/queue_permit.h"
#include "api/queue/queue_rejection.h"
#include "api/queue/queue_snapshot.h"
#include "api/queue/queue_state.h"
#include "api/queue/queue_ticket.h"

namespace vellumo::api {

// What admit needs to know of a request.
struct QueueAdmission {
  std::string request_id;                // "req-<n>"
  std::string source;                    // the peer's IP text, or "internal:<request id>"
  std::optional<std::string> workload;   // the request's self-declared kind, if it gave one
  std::string memory_source;             // the address of the outside memory service
  std::string client;                    // the detected client harness, or "internal"
};

// An admitted request: its permit (not activated) and its 1-based place in the start order.
struct Admitted {
  QueuePermit permit;
  std::uint64_t position = 0;
};

// The answer of try_activate.
struct Activation {
  enum class Kind {
    cancelled,  // the ticket's cancel flag is set
    activated,  // the request holds an engine slot now
    not_yet,    // wait for a wake-up (or the grace remainder) and ask again
  };
  Kind kind;
  // not_yet of a young background ticket at the head: how long until it may start.
  std::optional<std::chrono::nanoseconds> grace_remainder;
};

class RequestQueue : public std::enable_shared_from_this<RequestQueue> {
 public:
  static constexpr std::size_t kMaxPending = QueueState::kMaxPending;
  static constexpr std::size_t kMaxPendingPerSource = 3;
  // A predicted wait above this is refused.
  static constexpr std::uint64_t kMaxWaitSeconds = 600;
  // Interactive starts in a row after which a waiting memory ticket goes next.
  static constexpr std::uint64_t kStreakLimit = 3;

  // Time comes from `clock`; the grace period of background tickets and the aging threshold
  // from `timing` (background_grace, queue_aging_threshold). Every list empty, every counter 0.
  // REQUIRES: `clock` outlives the queue; the queue is owned by a std::shared_ptr.
  explicit RequestQueue(const Clock& clock = system_clock(), const Timing& timing = {});
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Admits a request that may share `capacity` engine slots (0 counts as 1). Refusals, checked
  // in this order: paused; full (kMaxPending waiting, counted in rejected_full); source_limit
  // (kMaxPendingPerSource of the same source waiting; running requests do not count; counted
  // in rejected_source); wait_too_long (the estimate for its place is above kMaxWaitSeconds;
  // never while fewer than three service samples exist). An admitted ticket goes behind every
  // waiting ticket of its own or a better priority; an interactive one marks interactive
  // activity. Wakes every waiter.
  std::expected<Admitted, QueueRejection> admit(QueueAdmission request, std::uint64_t capacity);

  // Starts the permit's request when its ticket is next in the start order, fewer than
  // `capacity` (0 counts as 1) slots are taken and no grace applies. A background ticket that
  // waited less than the aging threshold does not start within background_grace of the last
  // interactive activity: it gets not_yet with the rest of the grace period. The caller wakes
  // every waiter after `activated` (the start order of the others changed).
  // REQUIRES: `permit` is one of this queue's and not moved from.
  Activation try_activate(QueuePermit& permit, std::uint64_t capacity);

  // Seconds a new request should wait before retrying: 30 while fewer than three service
  // samples exist, otherwise the mean service time clamped to 15..120.
  std::uint64_t service_estimate_secs() const;

  // Cancels the first running request with `request_id` that is not draining: sets its cancel
  // flag and wakes its cancellation waiters. False when none was found or it drains. A request
  // that is already cancelling answers true again.
  bool cancel_active(std::string_view request_id);

  // Marks a running request as draining (its client left; it keeps its slot until the engine
  // is idle). Under the queue's lock, like cancel_active's check, so the two never both win.
  void mark_draining(QueueTicket& ticket);

  // Withdraws the first waiting request with `request_id`: takes it out of the queue, sets its
  // cancel flag and wakes every waiter (its own wait then ends as cancelled). False when none
  // waits; a running request is never touched.
  bool cancel_pending(std::string_view request_id);

  // Pauses admission while the returned guard exists. Errors: "already paused" (a guard
  // exists), "busy" (a request waits or holds a slot).
  Result<AdmissionPauseGuard> pause_admission_if_idle();

  // True when no request waits and none holds a slot (the idleness pause_admission_if_idle
  // requires), under the queue's lock.
  bool holds_no_request() const;

  // How many requests wait for admission (admitted, not yet started), under the queue's lock.
  std::size_t waiting_count() const;

  // The queue as one consistent record, built in one section, with estimates for `capacity`
  // slots (0 counts as 1).
  QueueSnapshot snapshot(std::uint64_t capacity) const;

  // The queue-wide wake-up: notified after every admission, activation, release,
  // cancel_pending and end of a pause.
  QueueNotifier& waiters() { return waiters_; }

  // The clock the queue's instants are read from.
  const Clock& clock() const { return clock_; }

 private:
  friend class QueuePermit;
  friend class AdmissionPauseGuard;

  // Gives back the slot (activated) or the place in the queue of `ticket`, then wakes.
  void release(const std::shared_ptr<QueueTicket>& ticket, bool activated) noexcept;
  // Ends the admission pause, then wakes.
  void end_admission_pause() noexcept;

  // Runs fn(QueueState&) under the lock. The sections only move shared pointers within
  // storage reserved up front, count, and (in snapshot) copy short texts; std::bad_alloc is
  // the only exception possible, and it ends the process (the sections are noexcept) rather
  // than leave the lists half-changed, so the lock is never poisoned.
  template <class Fn>
  auto locked(Fn&& fn) const;

  DispatchPolicy dispatch_policy() const;

  // --- Constant after construction.
  const Clock& clock_;
  const std::chrono::nanoseconds background_grace_;
  const std::chrono::nanoseconds aging_threshold_;

  // Outside the lock: it has its own.
  QueueNotifier waiters_;
  // Every field of the queue but the notifier.
  mutable Guarded<QueueState> state_{"Request queue lock failed"};
};

}  // namespace vellumo::api
