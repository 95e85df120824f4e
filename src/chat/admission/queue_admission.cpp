/*
 * Gives requests for a managed engine or for BrambleDex a place in the shared request queue, or
 * turns the queue's rejection into a finished HTTP answer. admit_to_queue describes the request to
 * the queue and, on success, leaves the permit and the slot count in the request, where the later
 * wait for a turn finds them. On failure rejection_answer picks status, text and Retry-After from
 * the rejection's reason. Requests of other modes leave with success and no permit, which the wait
 * step takes as nothing to wait for.
 */
#include "chat/admission/queue_admission.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "agents/client_harness.h"
#include "api/queue/request_queue.h"
#include "chat/gateway_error.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engine/load/active_engine_slot_count.h"
#include "platform/files/known_folders.h"

namespace vellumo::chat {

namespace {

// The outside memory service of this installation, when the environment names none.
constexpr std::string_view kDefaultMemorySource = "192.168.1.100";

bool is_queued_mode(core::BackendMode mode) {
  return is_managed_engine_mode(mode) || mode == core::BackendMode::brambledex;
}

// Keeps two wordings apart: log_message goes to the request log, text goes to the client.
api::CompleteResponse refuse_logged(const ChatRequest& request, std::string stage,
                                    std::string log_message, http::status status, std::string text,
                                    const std::string& retry_after) {
  log_request_event(request, core::InferenceLogEntry::warning(request.request_id,
                                                              std::move(stage),
                                                              std::move(log_message)));
  return refuse(request.request_id, status, std::move(text), retry_after);
}

api::CompleteResponse rejection_answer(const ChatRequest& request,
                                       const api::QueueRejection& rejection) {
  // Read at the moment of refusal and used by the two capacity cases; the paused and
  // predicted-wait cases send fixed values instead.
  const std::string estimate =
      std::to_string(request.state->request_queue->service_estimate_secs());
  switch (rejection.reason) {
    case api::QueueRejection::Reason::full:
      return refuse_logged(request, "queue_rejected",
                           "Inference queue full (5 pending); request was not sent to the engine",
                           http::status::too_many_requests,
                           "Vellumo queue is full (5 pending). Retry when an inference slot is "
                           "available.",
                           estimate);
    case api::QueueRejection::Reason::source_limit:
      return refuse_logged(request, "queue_rejected_source",
                           "Client source already has 3 pending requests; reserved queue "
                           "capacity for other clients",
                           http::status::too_many_requests,
                           "Vellumo per-client pending limit reached (3). Retry after an "
                           "inference slot is available.",
                           estimate);
    // Unlike the other reasons, this one is answered without a log entry.
    case api::QueueRejection::Reason::paused:
      return refuse(request.request_id, http::status::service_unavailable,
                    "Vellumo runtime maintenance is draining admission. No generation was "
                    "started.",
                    "10");
    // Leaves the switch because its text has to be formatted from the prediction; the other cases
    // have returned by then.
    case api::QueueRejection::Reason::wait_too_long:
      break;
  }
  const std::string text = fmt::format(
      "Predicted queue wait {}s exceeds the 600s limit (based on recent completed requests). "
      "Nothing was sent to the engine.",
      rejection.predicted_wait_secs);
  // One text serves both log and client here. The entry is built by hand so that it can carry the
  // status code.
  auto entry = request_entry(request, core::LogLevel::warning, "queue_rejected", text);
  entry.status_code = 429;
  log_request_event(request, std::move(entry));
  return refuse(request.request_id, http::status::too_many_requests, text, "60");
}

// Gives the same "calibrating" text when the request is not in the snapshot and when its entry has
// no estimate, so the caller needs no check.
std::string eta_text(const api::QueueSnapshot& snapshot, const std::string& request_id) {
  for (const auto& waiting : snapshot.requests) {
    if (waiting.request_id == request_id && waiting.estimated_wait_seconds) {
      return fmt::format(" • ETA approximately {}s", *waiting.estimated_wait_seconds);
    }
  }
  return " • ETA calibrating";
}

// The snapshot is taken after admission, so the active count may already differ from what it was
// when position was assigned.
void log_queued_when_waiting(const ChatRequest& request, std::uint64_t position) {
  const api::QueueSnapshot snapshot = request.state->request_queue->snapshot(request.slot_count);
  // Silent only when a slot is free and the request is first in line. With 2 slots, active 1 and
  // position 1 logs nothing; active 2 with position 1, or active 1 with position 2, logs the line.
  if (snapshot.active < request.slot_count && position < 2) {
    return;
  }
  auto entry = request_entry(
      request, core::LogLevel::info, "queued",
      fmt::format("Waiting for inference slot • queue position {} • active {}/{} • timeout "
                  "600s{}",
                  position, snapshot.active, request.slot_count,
                  eta_text(snapshot, request.request_id)));
  entry.model = request.model;
  log_request_event(request, std::move(entry));
}

}  // namespace

std::string memory_source_address() {
  return platform::env_value("VELLUMO_MEMORY_SOURCE_IP")
      .value_or(std::string(kDefaultMemorySource));
}

StageResult<> admit_to_queue(ChatRequest& request) {
  if (!is_queued_mode(request.backend.mode.kind())) {
    return {};
  }
  // Read once: the same number goes to admit and into request.slot_count, so admission, the log
  // line and the later wait agree even if the engine's slot count changes in between.
  const std::uint64_t slots = engine::active_engine_slot_count(*request.state);
  // A request without a peer address gets a source made from its own id, so such requests are not
  // lumped together under one source and its pending limit.
  api::QueueAdmission admission{
      .request_id = request.request_id,
      .source = request.peer.value_or("internal:" + request.request_id),
      .workload = request.workload,
      .memory_source = memory_source_address(),
      .client =
          std::string(agents::client_harness_name(agents::detect_client_harness(request.headers))),
  };
  auto admitted = request.state->request_queue->admit(std::move(admission), slots);
  if (!admitted) {
    return std::unexpected(rejection_answer(request, admitted.error()));
  }
  // Must be set before log_queued_when_waiting, which reads slot_count from the request. A
  // rejected request returns above with permit and slot count untouched.
  request.slot_count = slots;
  request.permit.emplace(std::move(admitted->permit));
  log_queued_when_waiting(request, admitted->position);
  return {};
}

}  // namespace vellumo::chat
