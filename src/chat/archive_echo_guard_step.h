#pragma once
// The archive echo guard on the chat road. A chat request whose messages hold historical
// records gets the continuation policy before it is sent; its successful answer is inspected
// before any byte reaches the client: an answer that copies a record is discarded and the task
// continues on the engine (one retry for a whole answer, up to two continuation attempts for
// a stream), so the client receives an answer without the echo or a definite error.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/http_types.h"
#include "api/queue/queue_ticket.h"
#include "chat/chat_request.h"
#include "chat/chat_stage.h"
#include "chat/forwarding/upstream_reader.h"
#include "chat/forwarding/upstream_send.h"
#include "context/echo_guard/archive_echo_stream.h"
#include "context/echo_guard/archive_echo_timing.h"

namespace vellumo::chat {

// For a chat request whose messages hold an archive record and that asks for one choice ("n"
// absent, not an unsigned integer, or 1): sets `archive_guard`, attaches the continuation
// policy and verifies by an exact count that the request, its output reserve and 1024 tokens
// fit the context window; the policy-attached body then replaces the body (info entry
// "Pre-inference continuation guidance verified; <n> input tokens", stage "archive_echo").
// Refusals: 400 "Cannot safely attach archive continuation policy.", 400 "Archive continuation
// policy exceeds verified context budget; original history retained.", 410 when cancelled.
boost::asio::awaitable<StageResult<>> prepare_archive_guard(ChatRequest& request);

// A guarded answer for the relay: the status and content type to send, and the body.
struct GuardedAnswer {
  int status = 0;
  std::optional<std::string> content_type;
  ChunkSource body;
  // The guarded stream's status, for the relay's final entries; null for a whole answer.
  std::shared_ptr<const context::ContinuationStatus> stream_status;
  // The answer of the one retry of a whole answer: no smart-prefix record is learnt from it.
  bool retried = false;
};

// What the road does once a whole answer is discarded and its retry body is built, before the
// retry is sent: the conversation's session record marked not completed and let go, and a
// BrambleDex runner tail reopened at the log's end. Called on the request's strand.
using BeforeArchiveRetry = std::function<void()>;

// The guard of a 2xx answer of a guarded request: an event stream becomes the guarded stream
// with its two continuation attempts; any other answer is probed (at most one native retry).
// Answers the answer to relay, or the refusal that ends the request (x-request-id set): 400
// "Archive response validation failed before output; continue the current task without
// repeating mutations.", 400 "Archive continuation failed; original history retained.", 400
// "Cannot construct archive continuation.", 400 "Archive continuation retry failed; original
// history retained.", or the operator's cancellation (410). Waits are raced against `ticket`.
// `before_retry` runs once, just before the retry of a whole answer.
// REQUIRES: `request.archive_guard`; runs on `executor`, the request's strand.
boost::asio::awaitable<std::variant<api::CompleteResponse, GuardedAnswer>> guard_archive_answer(
    const ChatRequest& request, UpstreamAnswer answer, std::shared_ptr<api::QueueTicket> ticket,
    boost::asio::any_io_executor executor, BeforeArchiveRetry before_retry,
    context::ArchiveEchoTiming timing = {});

}  // namespace vellumo::chat
