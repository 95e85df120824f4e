#pragma once
// The response relay: the engine's answer goes to the client unchanged, chunk by chunk, while
// the gateway watches it (usage, first token, terminal frame, errors, progress) and writes the
// request's final log entry.
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/http_types.h"
#include "base/http_client/http_client.h"
#include "chat/chat_request.h"
#include "chat/forwarding/inference_progress.h"
#include "chat/forwarding/request_guard.h"
#include "chat/forwarding/upstream_reader.h"
#include "context/echo_guard/archive_echo_stream.h"

namespace vellumo::chat {

// What the relay sends as the answer's body.
using RelayBodySource = std::variant<HttpStream, std::string, ChunkSource>;

// Everything the relay takes over from the forwarding step.
struct RelayStart {
  ChatRequest request;              // its permit already moved into `guard`
  RequestGuard guard;
  ProgressTracker progress;
  int status = 0;                   // the upstream status sent to the client
  std::optional<std::string> content_type;  // copied when every byte is visible ASCII or tab
  // The unread upstream body, a body already read whole (an upstream error relayed after
  // the compatibility check), or the body of a guarded answer.
  RelayBodySource body;
  // The connection's executor, on which the answer is produced. An unread body is read on it
  // from the start, so that its first chunk is there once the answer's head has been written.
  boost::asio::any_io_executor executor;
  // The archive echo guard's status of a guarded stream, which the final entries report; null
  // for every other answer.
  std::shared_ptr<const context::ContinuationStatus> archive_guard;
};

// The client's answer: the upstream status, content type and x-request-id, and a streamed body
// produced by relaying the upstream bytes. Operator cancellation, upstream errors, the client's
// departure and the native drain are handled inside.
api::Response relay_engine_answer(RelayStart start);

}  // namespace vellumo::chat
