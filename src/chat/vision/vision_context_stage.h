#pragma once
// The vision context step as a stage of a BrambleDex chat request: on the plain path right
// after decision routing, on the sliding path before context planning.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Runs describe_images_with_vision_provider() on the body of a request whose backend snapshot
// is BrambleDex, with the request's vision_description time-out; every other request passes
// unchanged. A request that does not slide runs it without a recall scope; a sliding request
// with the recall scope of the recall harness modes, raced against the operator's cancellation
// of its queue ticket (checked first: operator_cancel_response()). A step error logs (warning,
// "vision_context", the error text) and answers 400 with the text.
boost::asio::awaitable<StageResult<>> run_vision_context(ChatRequest& request);

}  // namespace vellumo::chat
