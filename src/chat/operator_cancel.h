#pragma once
// The answer to a request whose queue ticket the operator cancelled.
#include <string>

#include "core/runtime_state.h"
#include "api/http_types.h"

namespace vellumo::gateway {

// Logs a "warning" entry with stage "cancelled" and the message "Local operator cancelled the
// active request; no further upstream retry", and answers 410 with the GatewayErrorBody
// "Vellumo request cancelled by local operator" and x-request-id. Any thread.
CompleteResponse operator_cancel_response(core::RuntimeState& state,
                                          const std::string& request_id);

}  // namespace vellumo::gateway
