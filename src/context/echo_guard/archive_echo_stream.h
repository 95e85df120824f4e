#pragma once
// The guarded stream of a streamed reply to a request that holds historical records: the
// client receives it in place of the engine's byte stream. It holds the engine's bytes until
// the reply is judged, sends a keep-alive comment every `keep_alive` meanwhile, discards
// an echo (no byte of it is ever sent) and continues with the next continuation attempt, and
// ends with one error event when it cannot deliver a verified answer.
//
// Thread model: created, read and dropped on the request's own strand; everything it owns
// (the engine reader, the pending attempt) runs there. Dropping it (the client left) closes
// the engine connection and cancels the pending attempt.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "chat/forwarding/upstream_reader.h"
#include "context/echo_guard/archive_echo_retry.h"
#include "context/echo_guard/archive_echo_timing.h"

namespace vellumo::context {

// The comment sent while the verdict is open.
inline constexpr std::string_view kContinuationKeepAlive = ": vellumo continuation pending\n\n";
// The bound of the bytes held without a verdict.
inline constexpr std::size_t kHeldBytesLimit = 8388608;

// Shared by the guarded stream, its continuation starters and the response relay. Written
// only from the request's task, so it needs no lock; `log_mark` is an atomic because the
// engine log mark is stored through a shared handle.
struct ContinuationStatus {
  // 0 until an attempt starts; then the engine log's length plus one.
  std::shared_ptr<std::atomic<std::uint64_t>> log_mark =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool continuation_started = false;
  bool failed = false;  // the stream failed, or its engine stream broke after release
};

// One continuation attempt not started yet.
struct ContinuationCandidate {
  std::string_view label;  // static text, for the attempt's log entry
  nlohmann::json body;
};

// Starts the attempt of a candidate (start_archive_continuation).
using ContinuationStart =
    std::function<boost::asio::awaitable<Result<ArchiveRetryResponse>>(ContinuationCandidate)>;

// The guarded stream over the body of a 2xx event-stream reply, with at most `candidates`
// attempts in order, each started once through `start`. With `multi_slot_native`, bytes whose
// content is still empty while reasoning arrives pass on as they come (and the candidates are
// dropped). The stream's items are byte chunks; a transport error of the engine stream after
// release is its last item. Failures end it with archive_continuation_error of the failure's
// code and message (archive_retry_unavailable, incomplete_stream, upstream_transport_error,
// archive_probe_limit, the engine's own error code or upstream_engine_error,
// invalid_upstream_sse, archive_continuation_failed).
// REQUIRES: called on the strand the stream is read on (`executor`).
chat::ChunkSource start_archive_echo_guard(
    HttpStream body, std::vector<ContinuationCandidate> candidates, ContinuationStart start,
    std::shared_ptr<ContinuationStatus> status, bool multi_slot_native,
    boost::asio::any_io_executor executor, ArchiveEchoTiming timing);

}  // namespace vellumo::context
