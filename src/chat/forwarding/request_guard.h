#pragma once
// RequestGuard: what a forwarded request holds from the moment it is in flight until it ends.
#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/timing.h"
#include "core/runtime_state.h"
#include "engine/session_snapshot_key.h"
#include "api/queue/queue_permit.h"

namespace vellumo::gateway {

// Created by the forwarding step right after it raised the in-flight count; moved into the
// response relay with the answer. Move-only. Dropping it, on every path (answer sent, error,
// cancellation, client gone):
//   1. when armed: starts the native drain (native_drain.h), which takes the permit and runs
//      the end-of-request bookkeeping itself once the engine slot is idle;
//   2. otherwise: runs the end-of-request bookkeeping at once (the in-flight count lowered and
//      the request end stamped), then releases the permit;
//   3. in both cases first: a held conversation whose answer did not complete is marked not
//      completed in the session checkpoint record.
// A moved-from guard does nothing.
class RequestGuard {
 public:
  RequestGuard(std::shared_ptr<core::RuntimeState> state, std::string request_id,
               std::optional<QueuePermit> permit);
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
  bool armed() const;

  // The queue ticket, or null for a request that was not queued (or a moved-from guard).
  std::shared_ptr<QueueTicket> ticket() const;

 private:
  std::shared_ptr<core::RuntimeState> state_;  // null once moved from
  std::string request_id_;
  std::optional<QueuePermit> permit_;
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

}  // namespace vellumo::gateway
