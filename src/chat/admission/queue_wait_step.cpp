/*
 * Holds an admitted request until the queue grants its turn, then checks that the engine it was
 * admitted for is still usable. wait_for_queue_turn needs the permit and slot count that admission
 * stored in the request, and turns a timeout or a withdrawal into a logged refusal. After a grant,
 * check_after_turn looks at the shared runtime state, since a model load, a configuration change
 * or a cancellation may have happened during the wait. For BrambleDex it also probes the runner.
 */
#include "chat/admission/queue_wait_step.h"

#include <chrono>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "api/queue/queue_wait.h"
#include "api/queue/unless_ticket_cancelled.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"

namespace vellumo::chat {

namespace {

// A wait of exactly 100 ms still counts as short and is not logged.
constexpr std::chrono::milliseconds kDequeuedLogAfter{100};

// The text is copied into the log entry first and moved into the answer last; swapping the two
// would log an emptied string.
api::CompleteResponse refuse_queue_exit(const ChatRequest& request, http::status status,
                                        std::string text, std::string_view retry_after) {
  auto entry = request_entry(request, core::LogLevel::warning, "queue_exit", text);
  entry.status_code = static_cast<std::uint16_t>(status);
  log_request_event(request, std::move(entry));
  return refuse(request.request_id, status, std::move(text), retry_after);
}

void log_dequeued(const ChatRequest& request, std::chrono::nanoseconds waited) {
  if (waited <= kDequeuedLogAfter) {
    return;
  }
  // The text rounds to tenths of a second while elapsed_ms drops fractions of a millisecond: a
  // wait of 1.26 s reads "1.3s" and is stored as 1260.
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited);
  auto entry = request_entry(
      request, core::LogLevel::info, "dequeued",
      fmt::format("Inference slot acquired after {:.1f}s in FIFO queue",
                  std::chrono::duration<double>(waited).count()));
  entry.elapsed_ms = static_cast<std::uint64_t>(waited_ms.count());
  log_request_event(request, std::move(entry));
}

// What the BrambleDex check after the turn found.
enum class BrambleDexRecheck { still_valid, changed, cancelled };

// The configuration must still have the snapshot's mode and key, and the runner must still
// serve the pinned model; the probe is raced against the ticket's cancellation.
boost::asio::awaitable<BrambleDexRecheck> recheck_brambledex(const ChatRequest& request) {
  // Checked first because a changed mode or key settles the matter without a probe.
  if (!backend_mode_key_unchanged(*request.state, request.backend)) {
    co_return BrambleDexRecheck::changed;
  }
  auto raced = co_await api::unless_ticket_cancelled(
      request.permit->ticket(),
      engines::probe_brambledex_runtime(*request.state, request.timing.brambledex_status_probe));
  // Two layers: an empty raced means the ticket was cancelled, while a failed probe sits inside it
  // and counts as changed below.
  if (!raced) {
    co_return BrambleDexRecheck::cancelled;
  }
  const auto& status = *raced;
  // A ready runner serves the pinned model and nothing else.
  co_return status && status->ready ? BrambleDexRecheck::still_valid
                                    : BrambleDexRecheck::changed;
}

// The outcomes have an order: a cancellation during the probe wins, then a running load or a
// missing model, then a cancellation seen on the ticket at the end.
boost::asio::awaitable<StageResult<>> check_after_turn(ChatRequest& request, bool reloadable) {
  core::RuntimeState& state = *request.state;
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  // Other modes are not probed and keep this value, so for them only the shared load and model
  // flags decide.
  BrambleDexRecheck recheck = BrambleDexRecheck::still_valid;
  if (brambledex) {
    recheck = co_await recheck_brambledex(request);
  }
  if (recheck == BrambleDexRecheck::cancelled) {
    co_return std::unexpected(operator_cancel_response(state, request.request_id));
  }
  const bool model_gone = state.model_loaded.load() == 0 ||
                          (brambledex && recheck == BrambleDexRecheck::changed);
  // A running load refuses any request, but a missing model refuses only reloadable and BrambleDex
  // ones. A request that is neither passes this check even with model_loaded at 0.
  if (state.load_busy.load() != 0 || ((reloadable || brambledex) && model_gone)) {
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable,
               "The model changed while the request waited in the queue. Retry on the "
               "active model.",
               "5"));
  }
  // Catches a cancellation that came after the grant. Without a BrambleDex probe, nothing earlier
  // in this function has looked at the ticket.
  if (request.permit->ticket()->cancelled()) {
    co_return std::unexpected(operator_cancel_response(state, request.request_id));
  }
  co_return StageResult<>{};
}

}  // namespace

boost::asio::awaitable<StageResult<>> wait_for_queue_turn(ChatRequest& request,
                                                          const ReloadCheck& reload) {
  if (!request.permit) {
    co_return StageResult<>{};
  }
  const api::QueueWaitOutcome outcome =
      co_await api::wait_for_turn(*request.permit, request.slot_count, request.timing);
  switch (outcome.kind) {
    case api::QueueWaitOutcome::Kind::timed_out:
      co_return std::unexpected(
          refuse_queue_exit(request, http::status::gateway_timeout,
                            "Timed out waiting 600 seconds for a free inference slot. No "
                            "generation was started.",
                            "10"));
    case api::QueueWaitOutcome::Kind::cancelled:
      co_return std::unexpected(refuse_queue_exit(
          request, http::status::gone, "Queued request cancelled before inference started.", "0"));
    case api::QueueWaitOutcome::Kind::granted:
      break;
  }
  // Logged before the checks, so a request refused by them still leaves a record of its wait.
  log_dequeued(request, outcome.waited);
  co_return co_await check_after_turn(request, reload.reloadable);
}

}  // namespace vellumo::chat
