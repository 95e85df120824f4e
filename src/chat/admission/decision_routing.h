#pragma once
// The cognitive router's consultations of a chat request: the decision routing after the queue
// turn, and the long-context shadow consultation just before generation.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// For BrambleDex requests and the managed agent requests (never for a long-context shadow
// candidate; every other request passes without a trace). With a skip code
// (decision_skip_code) it records the skip and logs "System 1 routing skipped: <code>; original
// tools and permissions retained"; otherwise it awaits the router's advice, raced against the
// ticket's cancellation (operator_cancel_response()), logs "System 1 routing: <outcome>;
// original tools and permissions retained" when there is one, and answers 503 "The model
// changed during decision routing; retry on the active model." when a model load started or
// the backend lost the snapshot's mode or API key meanwhile. Entries: info, "cognitive_router".
boost::asio::awaitable<StageResult<>> route_with_cognitive_router(ChatRequest& request);

// For a long-context shadow candidate (others pass): the skip (shadow_skip_code) is recorded,
// or the router's shadow consultation awaited, raced against the ticket's cancellation; either
// way "System 1 long-context shadow: <code or outcome>; verified prompt and tool contract
// unchanged" is logged. Then 503 "Local model changed during decision evaluation; retry on the
// active model." unless the local model still matches, no load runs, the context window is the
// request's and the backend keeps the snapshot's mode, API key and base URL.
boost::asio::awaitable<StageResult<>> consult_shadow_router(ChatRequest& request);

}  // namespace vellumo::chat
