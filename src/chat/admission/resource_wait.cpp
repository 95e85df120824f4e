/*
 * Keeps a BrambleDex request in its queue turn while the runner reports a shortage that may pass,
 * and ends with success, a refusal or a cancellation. wait_for_brambledex_resources loops over
 * probe_round, which checks the configuration, probes the runner and hands the status to
 * judge_status; an empty result means pause and probe again. One ResourceWait carries the deadline
 * and the reasons from round to round. The loop is bounded, because judge_status asks for another
 * round only while the deadline lies ahead.
 */
#include "chat/admission/resource_wait.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "chat/admission/resource_guard_response.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"

namespace vellumo::chat {

namespace {

using SteadyPoint = std::chrono::steady_clock::time_point;
using ProbeResult = Result<engines::BrambleDexRuntimeStatus>;

constexpr char kModelChanged[] =
    "The model changed during resource recovery; retry on the active model.";
constexpr char kModelUnavailable[] =
    "The model became unavailable while waiting; retry on the active model.";

// The state of one wait; its deadline only moves earlier.
struct ResourceWait {
  // Tolerated waits count from here and not from the first report of a reason, so alternating
  // reasons cannot stretch the wait.
  SteadyPoint start;
  SteadyPoint deadline;
  std::optional<std::string> seen_reason;    // the last admission reason seen in this wait
  std::optional<std::string> logged_reason;  // the last one a waiting entry was logged for
};

// The probe, or none when the deadline came first.
boost::asio::awaitable<std::optional<ProbeResult>> probe_before(const ChatRequest& request,
                                                                SteadyPoint deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The first operation to finish wins and the other is cancelled; index 0 is the probe, index 1
  // the timer.
  auto raced = co_await (
      engines::probe_brambledex_runtime(*request.state, request.timing.brambledex_status_probe) ||
      sleep_until(deadline));
  if (raced.index() == 1) {
    co_return std::nullopt;
  }
  co_return std::optional<ProbeResult>(std::move(std::get<0>(raced)));
}

api::CompleteResponse guard_answer(const ChatRequest& request, const std::string& reason) {
  return with_request_id(resource_guard_response(reason), request.request_id);
}

// Readiness alone is not enough: a runner that restarted with another generation may be ready, yet
// it is not the one this request was prepared for.
bool serves_request_generation(const ChatRequest& request,
                               const engines::BrambleDexRuntimeStatus& status) {
  return status.ready && status.runtime_generation == request.runtime_generation;
}

// How long the runner's admission reason may be waited out, counted from the start; none for
// a reason that is answered at once.
std::optional<std::chrono::milliseconds> tolerated_wait(const ChatRequest& request,
                                                        const std::string& reason) {
  if (reason == kRamRecoveryReason) {
    return request.timing.in_queue_resource_wait;
  }
  if (is_gpu_cooling_reason(reason)) {
    return request.timing.in_queue_cooling_wait;
  }
  return std::nullopt;
}

void log_waiting(const ChatRequest& request, const std::string& reason) {
  const bool ram = reason == kRamRecoveryReason;
  log_request_event(
      request,
      request_entry(request, core::LogLevel::info, ram ? "ram_recovery" : "gpu_cooling",
                    ram ? "Waiting for RAM recovery inside inference queue; model retained, no "
                          "native request sent."
                        : "Waiting for P100 cooling inside inference queue; model retained, no "
                          "native request sent."));
}

// One probe's status judged; none means: pause and probe again.
std::optional<StageResult<>> judge_status(const ChatRequest& request, ResourceWait& wait,
                                          const engines::BrambleDexRuntimeStatus& status) {
  // Comes before the admission reason, so a reason reported by the wrong generation is neither
  // waited out nor logged.
  if (!serves_request_generation(request, status)) {
    return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable, kModelUnavailable));
  }
  if (!status.admission_reason) {
    // Written only if a waiting entry went out before; a request that finds resources free on its
    // first probe logs nothing.
    if (wait.logged_reason) {
      log_request_event(request, request_entry(request, core::LogLevel::info, "resource_recovered",
                                               "Resources recovered; continuing original "
                                               "request."));
    }
    return StageResult<>{};
  }
  const std::string& reason = *status.admission_reason;
  const auto allowed = tolerated_wait(request, reason);
  if (!allowed) {
    return std::unexpected(guard_answer(request, reason));
  }
  // Kept for probe_round, which answers with this reason if a later probe gets no reply before the
  // deadline.
  wait.seen_reason = reason;
  // The minimum lets the deadline only shrink. If RAM recovery allowed 60 s and cooling 20 s, one
  // cooling report would fix it at start + 20 s, and a later RAM report would leave it there.
  wait.deadline = std::min(wait.deadline, wait.start + *allowed);
  // The line above may have moved the deadline into the past: with those numbers, cooling first
  // reported after 25 s is answered at once.
  if (std::chrono::steady_clock::now() >= wait.deadline) {
    return std::unexpected(guard_answer(request, reason));
  }
  // An empty logged_reason differs from every reason, so the first one is logged. Repeats stay
  // silent, and a switch between RAM and cooling logs again.
  if (wait.logged_reason != reason) {
    log_waiting(request, reason);
    wait.logged_reason = reason;
  }
  return std::nullopt;
}

// One round: none to pause and probe again, else how the wait ends.
boost::asio::awaitable<std::optional<StageResult<>>> probe_round(ChatRequest& request,
                                                                 ResourceWait& wait) {
  // Repeated each round because the configuration can change during any pause; it also spares a
  // probe that could no longer help.
  if (!backend_mode_key_unchanged(*request.state, request.backend) || request.state->load_busy.load()) {
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable, kModelChanged));
  }
  // The result is nested three deep: the outer optional is empty on cancellation, the inner one
  // when the deadline came first, and the Result inside holds the probe's own failure. The checks
  // below unwrap them in that order.
  auto probed = co_await unless_cancelled(request, probe_before(request, wait.deadline));
  if (!probed) {
    co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
  }
  if (!*probed) {
    if (wait.seen_reason) {
      co_return std::unexpected(guard_answer(request, *wait.seen_reason));
    }
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable, kModelUnavailable));
  }
  const ProbeResult& status = **probed;
  if (!status) {
    co_return std::unexpected(
        refuse(request.request_id, http::status::service_unavailable, kModelUnavailable));
  }
  co_return judge_status(request, wait, *status);
}

}  // namespace

boost::asio::awaitable<StageResult<>> wait_for_brambledex_resources(ChatRequest& request) {
  if (request.backend.mode != core::BackendMode::brambledex) {
    co_return StageResult<>{};
  }
  const SteadyPoint start = std::chrono::steady_clock::now();
  // Starts with the RAM allowance, which also bounds the first probe, made before any reason is
  // known.
  ResourceWait wait{.start = start,
                    .deadline = start + request.timing.in_queue_resource_wait,
                    .seen_reason = std::nullopt,
                    .logged_reason = std::nullopt};
  for (;;) {
    std::optional<StageResult<>> ended = co_await probe_round(request, wait);
    if (ended) {
      co_return std::move(*ended);
    }
    // Capped at the deadline so that a long probe interval cannot overshoot it. The round after
    // that is the last: the timer ends it, or judge_status finds the deadline reached or the
    // resources free.
    const SteadyPoint next = std::min(
        std::chrono::steady_clock::now() + request.timing.resource_probe_interval, wait.deadline);
    const bool paused = co_await pause_unless_cancelled(request, next);
    if (!paused) {
      co_return std::unexpected(operator_cancel_response(*request.state, request.request_id));
    }
  }
}

}  // namespace vellumo::chat
