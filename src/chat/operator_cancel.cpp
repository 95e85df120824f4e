/*
 * Records the cancellation in the inference log and then builds the 410 refusal, both under the
 * same request id, so the log entry and the answer can be matched.
 */
#include "chat/operator_cancel.h"

#include "core/inference_log.h"
#include "chat/gateway_error.h"

namespace vellumo::gateway {

CompleteResponse operator_cancel_response(core::RuntimeState& state,
                                          const std::string& request_id) {
  core::push_inference_event(
      state, core::InferenceLogEntry::warning(
                 request_id, "cancelled",
                 "Local operator cancelled the active request; no further upstream retry"));
  return refuse(request_id, http::status::gone, "Vellumo request cancelled by local operator");
}

}  // namespace vellumo::gateway
