#pragma once
// The queue wait of an admitted chat request and the checks right after its turn.
#include <boost/asio/awaitable.hpp>

#include "chat/admission/lazy_reload.h"
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Waits for the turn of request.permit (wait_for_turn with request.timing); a request without
// a permit passes at once. Timed out: logs (warning, "queue_exit", statusCode 504) and answers
// 504 "Timed out waiting 600 seconds for a free inference slot. No generation was started."
// with Retry-After "10". Withdrawn: logs (warning, "queue_exit", statusCode 410) and answers
// 410 "Queued request cancelled before inference started." with Retry-After "0". Granted after
// more than 100 ms: logs (info, "dequeued", elapsedMs = the wait). Then refuses 503 "The model
// changed while the request waited in the queue. Retry on the active model." with Retry-After
// "5" while a load runs, or when a request `reload` found reloadable, or a BrambleDex request,
// finds no model loaded (or,
// for BrambleDex, a changed configuration or a runner that is no longer ready), and answers
// operator_cancel_response when the ticket was cancelled meanwhile.
boost::asio::awaitable<StageResult<>> wait_for_queue_turn(ChatRequest& request,
                                                          const ReloadCheck& reload);

}  // namespace vellumo::chat
