/*
 * Answers two queue requests over HTTP: a snapshot of the queue, and the withdrawal of a request
 * that still waits. Both take the queue from the runtime state and reply with JSON.
 */
#include "api/queue/queue_routes.h"

#include <string>

#include <nlohmann/json.hpp>

#include "api/json_response.h"
#include "api/queue/request_queue.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/load/active_engine_slot_count.h"

namespace vellumo::api {

namespace {

constexpr char kNotPendingMessage[] =
    "This request is not pending. Active generation is not interrupted by queue cancellation.";
constexpr char kWithdrawnMessage[] =
    "Pending request cancelled before generation; running requests are unaffected";

}  // namespace

CompleteResponse queue_snapshot_handler(core::RuntimeState& state) {
  const QueueSnapshot snapshot =
      state.request_queue->snapshot(engine::active_engine_slot_count(state));
  return json_response(http::status::ok, queue_snapshot_json(snapshot));
}

CompleteResponse cancel_pending_handler(core::RuntimeState& state, const HttpRequest& request) {
  // An absent path parameter becomes an empty id and goes through the same lookup as any other.
  const std::string request_id(request.path_params.find("request_id").value_or(""));
  // The body starts out as the refusal; "cancelled" turns true only after the queue has confirmed
  // the withdrawal.
  nlohmann::json body = {{"cancelled", false}, {"request_id", request_id}};
  if (!state.request_queue->cancel_pending(request_id)) {
    body["message"] = kNotPendingMessage;
    return json_response(http::status::conflict, body);
  }
  // Logged only on success, so a 409 answer leaves no queue_cancel event.
  core::push_inference_event(
      state, core::InferenceLogEntry(request_id, core::LogLevel::info, "queue_cancel",
                                     kWithdrawnMessage));
  body["cancelled"] = true;
  return json_response(http::status::ok, body);
}

}  // namespace vellumo::api
