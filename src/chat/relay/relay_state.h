#pragma once
// ResponseRelay: what the relay of one engine answer owns and counts while the answer streams
// to the client. One per request, owned by the body producer; used by one task at a time on
// the client connection's serial executor, so it has no lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/queue/queue_ticket.h"
#include "base/clock.h"
#include "chat/forwarding/inference_progress.h"
#include "chat/forwarding/request_guard.h"
#include "chat/forwarding/upstream_reader.h"
#include "chat/relay/sse_completion.h"
#include "chat/relay/sse_tracking.h"
#include "context/echo_guard/archive_echo_stream.h"
#include "core/inference_log/inference_log_entry.h"
#include "core/runtime_state.h"

namespace vellumo::chat {

struct ResponseRelay {
  // --- Constant once the relay starts.
  std::shared_ptr<core::RuntimeState> state;
  std::string request_id;
  std::string model;
  Clock::MonotonicPoint request_start;
  std::uint16_t status = 0;
  std::uint32_t context_window = 0;
  bool stream = false;        // the client asked to stream
  bool is_sse = false;        // the upstream Content-Type contains "text/event-stream"
  bool brambledex = false;    // backend mode "brambledex"
  std::uint64_t prompt_chars = 0;
  std::shared_ptr<api::QueueTicket> ticket;  // watched for operator cancellation; may be null
  // The archive echo guard's status of a guarded stream; null without the guard.
  std::shared_ptr<const context::ContinuationStatus> archive_guard;

  // --- What the relay holds until it ends.
  std::optional<RequestGuard> guard;
  ProgressTracker progress;
  std::unique_ptr<UpstreamReader> upstream;  // null for a body that was read whole
  std::optional<std::string> read_body;      // such a body, relayed as one chunk

  // --- Counted as the answer streams.
  bool successful = false;  // status 200..299, cleared when the answer is marked failed
  bool failed = false;
  bool finished = false;    // finish_response ran: nothing more happens
  std::uint64_t bytes = 0;
  std::uint64_t chunks = 0;
  std::optional<std::uint64_t> first_chunk_ms;    // since the request start
  std::optional<std::uint64_t> first_content_ms;  // since the request start
  std::uint64_t last_progress_ms = 0;             // since the request start
  SseTracking tracking;
  SseCompletionWatch watch;
  core::InferenceMetrics metrics;

  // Milliseconds since the request started.
  std::uint64_t elapsed_ms() const;
  // The answer failed: no success entry, no disarmed guard.
  void mark_failed() {
    failed = true;
    successful = false;
  }
  // An entry of this request with the relay's figures (elapsed, status, bytes, chunks, first
  // content time, context window, stream, model, metrics).
  core::InferenceLogEntry entry(core::LogLevel level, std::string stage, std::string message) const;
};

}  // namespace vellumo::chat
