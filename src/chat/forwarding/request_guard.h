#pragma once
// RequestGuard: what a forwarded request holds from the moment it is in flight until it ends.
#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "api/queue/queue_permit.h"
#include "base/timing.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/session_snapshot_key.h"

namespace vellumo::chat {

// Raises the in-flight count (RuntimeState::active_requests) when made and lowers it when the
// request ends. Made by the forwarding step when the request goes in flight (and by the vision
// completion endpoint for its calls); moved into the response relay with the answer.
// Move-only. Dropping it, on every path (answer sent, error, cancellation, client gone):
//   1. when armed: starts the native drain (native_drain.h), which takes the permit and runs
//      the end-of-request bookkeeping itself once the engine slot is idle;
//   2. otherwise: runs the end-of-request bookkeeping at once (the in-flight count lowered and
//      the request end stamped), then releases the permit;
//   3. in both cases first: a held conversation whose answer did not complete is marked not
//      completed in the session checkpoint record.
// A moved-from guard does nothing.
class RequestGuard {
 public:
  // Raises the in-flight count by one and holds `permit` until the request ends.
  RequestGuard(std::shared_ptr<core::RuntimeState> state, std::string request_id,
               std::optional<api::QueuePermit> permit);
  // The guard of a request admitted only while fewer than `limit` requests are in flight, without
  // a permit. The check and the raise are one atomic step, so concurrent callers never overshoot
  // the limit and a refused one never changes the count. Refused: the count seen. Any thread.
  static std::expected<RequestGuard, std::uint64_t> enter_below(
      std::shared_ptr<core::RuntimeState> state, std::string request_id, std::uint64_t limit);
  RequestGuard(RequestGuard&& other) noexcept;
  RequestGuard& operator=(RequestGuard&&) = delete;
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  ~RequestGuard();

  // Arms the native drain for the managed single-slot engine on `engine_port`; the drain's
  // watch runs on `drain_executor` (the request's own), whichever thread drops the guard, with
  // the poll and warning intervals of `timing`.
  void arm(std::uint16_t engine_port, boost::asio::any_io_executor drain_executor,
           const Timing& timing = {});
  // The answer completed: no drain is needed.
  void disarm();

  // The conversation key the session restore gave this request.
  void hold_session(engine::SessionSnapshotKey key);
  // The answer was relayed to its normal end: the held conversation is marked completed in the
  // session checkpoint record now (under its mutex; a poisoned one is skipped).
  void mark_answer_completed();
  // The answer was discarded and the request is sent again: the held conversation is marked
  // not completed in the session checkpoint record now and let go, so no later mark (the
  // retried answer's completion included) reaches the record.
  void drop_session();
  bool armed() const;

  // The queue ticket, or null for a request that was not queued (or a moved-from guard).
  std::shared_ptr<api::QueueTicket> ticket() const;

 private:
  // For a request whose raise of the in-flight count the caller has made already.
  struct AlreadyCounted {};
  RequestGuard(AlreadyCounted, std::shared_ptr<core::RuntimeState> state, std::string request_id,
               std::optional<api::QueuePermit> permit);

  std::shared_ptr<core::RuntimeState> state_;  // null once moved from
  std::string request_id_;
  std::optional<api::QueuePermit> permit_;
  // Where the native drain watches from; set while armed.
  struct DrainTarget {
    std::uint16_t engine_port;
    boost::asio::any_io_executor executor;
    Timing timing;
  };
  std::optional<DrainTarget> drain_;
  std::optional<engine::SessionSnapshotKey> session_;
  bool answer_completed_ = false;

  void mark_session(bool completed);
};

}  // namespace vellumo::chat
