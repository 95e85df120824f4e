#pragma once
// The context planning step of a sliding request: the planner's inputs checked and prepared,
// the sliding planner run on the blocking pool, and its outcome applied to the request (or its
// error answered with the status its text calls for).
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The status of a planner error text: with the BrambleDex backend 503 for "TokenizerHttp(503)",
// "TokenizerUnavailable" or "TokenizerResource", 429 for "TokenizerHttp(429)", 504 for
// "TokenizerTimeout", else 400; 400 for every other backend. Pure.
http::status sliding_error_status(std::string_view text, bool brambledex);

// Runs only when request.sliding_active: writes the language policy of the request's snapshot
// into a BrambleDex request's system message, plans the request's context and, on success, makes
// the planned request the body, its exact count request.context_prompt_tokens and its output
// reserve request.requested_output_limit, logging the outcome. A refusal answers the request;
// a cancelled ticket answers the operator's cancellation. The planner runs on
// request.blocking; this coroutine only awaits it. REQUIRES: request.raw_body still holds the
// body as received (kept for sliding requests).
boost::asio::awaitable<StageResult<>> plan_sliding_context(ChatRequest& request);

}  // namespace vellumo::chat
