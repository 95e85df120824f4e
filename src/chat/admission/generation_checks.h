#pragma once
// The checks just before a prepared request is sent to the engine.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// In this order: a cancelled ticket answers operator_cancel_response(); a BrambleDex request
// answers 503 "BrambleDex changed during context planning; retry after the model is ready"
// unless the backend keeps the snapshot's mode and API key and a fresh probe finds the runner
// ready with the request's generation; a long-context shadow candidate gets the shadow
// consultation (consult_shadow_router).
boost::asio::awaitable<StageResult<>> check_before_generation(ChatRequest& request);

}  // namespace vellumo::chat
