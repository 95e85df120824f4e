#pragma once
// handle_openai_request: the one handler behind the OpenAI-style inference routes.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include <memory>
#include <optional>
#include <string>

#include "api/http_types.h"
#include "base/timing.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

// Serves one request of `endpoint_kind`:
// gives it the id "req-<n>" from RuntimeState::next_request_id, counts it in
// chat_request_counter and stamps last_request_start_ms, then runs the road: body parse and
// intake rules, backend snapshot, BrambleDex readiness, the refusal while a load runs, the lazy
// reload, the thermal gate, rewriting, the request log line, the local health probe, the body's
// stream usage and output floor, queue admission and the queue wait (managed engines and
// BrambleDex only), context preparation, and forward_upstream. Never fails: every refusal is a
// GatewayErrorBody (or the guard bodies of the stages) and every answer carries x-request-id.
// `timing` bounds its waits. The body is released once parsed; a body larger than
// kLargeBodyBytes is parsed, and its forwarded text written, on `blocking` (the blocking pool)
// while the request waits, so the io thread serves other connections meanwhile. Runs on the
// connection's serial executor; a client that leaves cancels it at its current wait, and what
// it holds (queue permit, load claim) is released by that.
boost::asio::awaitable<api::Response> handle_openai_request(
    std::shared_ptr<core::RuntimeState> state, core::EndpointKind endpoint_kind,
    boost::beast::http::fields headers, std::optional<std::string> peer, std::string body,
    boost::asio::any_io_executor blocking, Timing timing);

}  // namespace vellumo::chat
