/*
 * Ties a request's place in the in-flight count, its queue permit and its session mark to the
 * lifetime of one object. Construction or enter_below raises the count, arm and hold_session
 * record what the end has to deal with, and the destructor chooses between handing the permit to a
 * native drain and ending the request on the spot. A null state_ marks a moved-from guard, so a
 * request moved between guards is ended by the last one only.
 */
#include "chat/forwarding/request_guard.h"

#include <utility>

#include "chat/relay/native_drain.h"
#include "engine/kv_cache/session_checkpoint.h"
#include "gpu/request_finished.h"

namespace vellumo::chat {

RequestGuard::RequestGuard(std::shared_ptr<core::RuntimeState> state, std::string request_id,
                           std::optional<api::QueuePermit> permit)
    : RequestGuard(AlreadyCounted{}, std::move(state), std::move(request_id), std::move(permit)) {
  // Uses the member because the `state` parameter was moved from by the delegated constructor.
  state_->active_requests.fetch_add(1);
}

RequestGuard::RequestGuard(AlreadyCounted, std::shared_ptr<core::RuntimeState> state,
                           std::string request_id, std::optional<api::QueuePermit> permit)
    : state_(std::move(state)), request_id_(std::move(request_id)), permit_(std::move(permit)) {}

std::expected<RequestGuard, std::uint64_t> RequestGuard::enter_below(
    std::shared_ptr<core::RuntimeState> state, std::string request_id, std::uint64_t limit) {
  std::uint64_t active = state->active_requests.load();
  // A failed exchange reloads `active`, so the limit is tested again on the fresh count. With a
  // limit of 2 and two callers that both saw 1, one raises it to 2 and the other then sees 2 and
  // is refused.
  do {
    if (active >= limit) {
      return std::unexpected(active);
    }
  } while (!state->active_requests.compare_exchange_weak(active, active + 1));
  // The exchange has raised the count, so the public constructor would count this request twice.
  return RequestGuard(AlreadyCounted{}, std::move(state), std::move(request_id), std::nullopt);
}

// A moved-from std::optional still holds a value, so the source's drain, session and permit are
// emptied explicitly.
RequestGuard::RequestGuard(RequestGuard&& other) noexcept
    : state_(std::move(other.state_)),
      request_id_(std::move(other.request_id_)),
      permit_(std::move(other.permit_)),
      drain_(std::exchange(other.drain_, std::nullopt)),
      session_(std::exchange(other.session_, std::nullopt)),
      answer_completed_(other.answer_completed_) {
  other.state_.reset();
  other.permit_.reset();
}

RequestGuard::~RequestGuard() {
  if (!state_) {
    return;
  }
  if (!answer_completed_) {
    mark_session(false);
  }
  // An armed guard without a permit has nothing to hand over and ends the request below.
  if (drain_ && permit_) {
    // The drain holds the permit until the slot is idle and ends the request itself then.
    const DrainExecutorScope scope(drain_->executor);
    // The callback holds its own shared_ptr, which keeps the runtime state alive after this guard
    // is gone.
    start_native_drain(state_, std::move(request_id_), std::move(*permit_), drain_->engine_port,
                       [state = state_] { gpu::on_request_finished(*state); }, drain_->timing);
    return;
  }
  gpu::on_request_finished(*state_);
  // Released last, so the next request is admitted only after this one is accounted as ended.
  permit_.reset();
}

void RequestGuard::arm(std::uint16_t engine_port, boost::asio::any_io_executor drain_executor,
                       const Timing& timing) {
  drain_ = DrainTarget{engine_port, std::move(drain_executor), timing};
}

void RequestGuard::disarm() { drain_.reset(); }

void RequestGuard::hold_session(engine::SessionSnapshotKey key) { session_ = std::move(key); }

void RequestGuard::mark_answer_completed() {
  // Keeps the destructor from marking the same session not completed later.
  answer_completed_ = true;
  mark_session(true);
}

void RequestGuard::drop_session() {
  // The mark needs the key, so it comes before the reset.
  mark_session(false);
  session_.reset();
}

void RequestGuard::mark_session(bool completed) {
  if (!session_ || !state_) {
    return;
  }
  // A poisoned record keeps its state; the next restore step decides without this mark.
  (void)state_->session_snapshots.with([&](engine::SessionCheckpoint& record) {
    engine::mark_matching_session(record, *session_, completed);
  });
}

bool RequestGuard::armed() const { return drain_.has_value(); }

std::shared_ptr<api::QueueTicket> RequestGuard::ticket() const {
  return permit_ ? permit_->ticket() : nullptr;
}

}  // namespace vellumo::chat
