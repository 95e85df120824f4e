#pragma once
// Upstream forwarding: the finished request goes to the inference backend, and the backend's
// answer is handed to the response relay (an upstream error answer passes to the client as it
// came).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/timing.h"
#include "chat/chat_request.h"
#include "api/http_types.h"

namespace vellumo::chat {

// Logs the start of execution, makes the request in flight (RequestGuard), restores the
// conversation's session snapshot when that cache is on, starts the Fenn4 progress watcher and
// opens the progress tails (ProgressTracker::open), sends the request (raced against the
// ticket's cancellation; a progress tick every 2 s for a non-streaming request), makes at most
// one reasoning-effort retry against the local engine, records the prefix of a successful local
// chat answer for smart prefix prefill, and answers: the relayed engine answer, the upstream
// error unchanged, 502 for a transport failure, or 410 for an operator cancellation. Every
// answer carries x-request-id.
// `timing` gives the progress tick (upstream_progress_tick). Runs on the request's task on the
// async run time; the client leaving cancels it at its current wait, and the request guard
// then ends the request (or hands it to the native drain).
boost::asio::awaitable<api::Response> forward_upstream(ChatRequest request, Timing timing = {});

// The client's answer to an upstream error: `status`, the upstream Content-Type when present
// and every byte of it is visible ASCII or a tab, and `body` unchanged. A status that no
// response can carry (outside 100 to 999) gives status 502 with an empty body instead.
api::CompleteResponse relay_upstream_error(int status, std::optional<std::string_view> content_type,
                                           std::string body);

}  // namespace vellumo::chat
