#pragma once
// The vision context step as a stage of a sliding BrambleDex chat request, raced against the
// operator's cancellation of its queue ticket.
#include <boost/asio/awaitable.hpp>

#include "gateway/chat_request.h"
#include "gateway/chat_stage.h"

namespace vellumo::gateway {

// Runs describe_images_with_vision_provider() on the body of a sliding request whose backend
// snapshot is BrambleDex, with the recall scope of the recall harness modes and the
// request's vision_description time-out; every other request passes unchanged. Cancellation is
// checked first: it answers operator_cancel_response(). A step error logs (warning,
// "vision_context", the error text) and answers 400 with the text.
boost::asio::awaitable<StageOutcome> run_sliding_vision_context(ChatRequest& request);

}  // namespace vellumo::gateway
