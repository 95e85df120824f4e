#pragma once
// The OpenAI-style inference routes.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "base/timing.h"
#include "core/runtime_state.h"
#include "api/route_table.h"

namespace vellumo::chat {

// Adds POST /v1/chat/completions, /v1/completions and /v1/responses to `router`, each served by
// handle_openai_request with its endpoint kind, the request's headers, peer address and body,
// the shared `state`, `blocking` (the blocking pool, for large bodies) and `timing`.
void add_chat_routes(api::Router& router, std::shared_ptr<core::RuntimeState> state,
                     boost::asio::any_io_executor blocking, const Timing& timing);

}  // namespace vellumo::chat
