#pragma once
// The stages between a granted queue turn and forwarding: the in-queue resource wait and
// decision routing, the vision context, context planning, and exact context admission. Each
// may end the request with a refusal; each wait is raced against the ticket's cancellation.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The BrambleDex runner's RAM and cooling wait inside the queue, then the cognitive router.
boost::asio::awaitable<StageResult<>> wait_for_resources_and_route(ChatRequest& request);

// Images described by the vision provider or planned for local vision, then, for a BrambleDex
// request that does not slide, the language policy of the request's snapshot written into its
// system message (a sliding one is given it by context planning). Other backends' bodies are
// never given it.
boost::asio::awaitable<StageResult<>> prepare_vision_context(ChatRequest& request);

// The context planner and the continuation guidance of the sliding modes.
boost::asio::awaitable<StageResult<>> plan_request_context(ChatRequest& request);

// The local model check of the managed agent requests, the exact input count against the
// context window, and the checks just before generation.
boost::asio::awaitable<StageResult<>> admit_exact_context(ChatRequest& request);

}  // namespace vellumo::chat
