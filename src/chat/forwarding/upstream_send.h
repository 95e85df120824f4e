#pragma once
// Sending the request to the inference backend, raced against the operator's cancellation of
// the request's queue ticket.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/http_client/http_client.h"
#include "api/queue/queue_ticket.h"

namespace vellumo::chat {

// The ticket's cancel flag was set first.
struct UpstreamCancelled {};

// The request could not be built or sent, or the body could not be read: the HTTP client's
// text.
struct UpstreamFailed {
  std::string error;
};

// The backend answered: its status line and headers, and its body still unread.
struct UpstreamAnswer {
  HttpResponseHead head;
  HttpStream body;
};

// The result of the send.
using UpstreamOutcome = std::variant<UpstreamCancelled, UpstreamFailed, UpstreamAnswer>;

// The result of reading a whole body: the bytes, or why there are none.
using UpstreamBody = std::variant<UpstreamCancelled, UpstreamFailed, std::string>;

// A progress update run while no answer has arrived: every `interval`, the first one
// `interval` after the send starts.
struct ProgressTicker {
  std::chrono::milliseconds interval;
  std::function<void()> tick;
};

// Sends `request` through `http` as a stream and waits for the answer's head, raced against
// `ticket`'s cancellation (no ticket: never cancelled). The cancellation is looked at first,
// before the send and again when the head has arrived, so a cancellation that is due wins over
// a ready answer. With a ticker, its tick runs while the head is awaited. Cancellation of the
// awaiting coroutine (the client left) aborts the transfer and throws operation_aborted.
// REQUIRES: `http` outlives the await.
boost::asio::awaitable<UpstreamOutcome> send_upstream(std::shared_ptr<api::QueueTicket> ticket,
                                                      HttpClient& http,
                                                      vellumo::HttpRequest request,
                                                      std::optional<ProgressTicker> ticker);

// Reads the rest of `body`, raced against `ticket`'s cancellation with the same priority.
// A body beyond kUpstreamBodyLimit bytes is a failure. REQUIRES: `body` outlives the await.
boost::asio::awaitable<UpstreamBody> read_upstream_body(std::shared_ptr<api::QueueTicket> ticket,
                                                        HttpStream& body);

// The most bytes read_upstream_body keeps: backend error bodies are small.
inline constexpr std::size_t kUpstreamBodyLimit = 16 * 1024 * 1024;

}  // namespace vellumo::chat
