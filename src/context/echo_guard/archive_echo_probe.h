#pragma once
// The bounded archive echo probe: reads the beginning of a successful engine reply to a request
// that holds historical records, under a byte limit and deadlines, and says whether the reply
// copies a record. Nothing read is sent anywhere: the caller relays the held chunks and the
// rest of the body, or discards them.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "chat/forwarding/upstream_reader.h"
#include "context/echo_guard/archive_echo_scanner.h"
#include "context/echo_guard/archive_echo_timing.h"

namespace vellumo::context {

// The bound of all body bytes one probe reads.
inline constexpr std::size_t kProbeBufferLimit = 262144;

struct ArchiveProbeOutcome {
  HttpResponseHead response;  // the engine's status line and headers
  // The body after `held_chunks`, unread; null when the probe read the body to its end.
  std::unique_ptr<chat::UpstreamReader> rest;
  std::vector<std::string> held_chunks;  // read by the probe, in order, not yet sent
  std::optional<EchoScanState> scan;     // when the probe passed before a verdict
  bool echo = false;
  bool tool_call = false;  // a tool call was seen by the end of the probe
};

// Whether `content_type` is visible ASCII (tabs allowed) and names "text/event-stream".
bool is_event_stream(std::optional<std::string_view> content_type);

// Probes the reply `response` whose body `body` yields. A streamed reply (is_event_stream)
// is scanned frame by frame: a NoEcho verdict finishes without echo; an echo is read to the
// reply's end (for at most `drain`); a reply that shows no content within `first_content`,
// or only reasoning, passes with its scan state; content that stays undecided fails after
// `undecided`; open text at the end counts as an echo. Any other reply is read whole and
// judged as one completion. Errors: "archive echo probe exceeded bounded buffer" (more than
// 256 KiB read), scan_sse_frames' texts, "archive echo prefix validation timed out",
// "archive echo drain timed out", "archive echo probe transport: <error>", "invalid JSON
// completion in archive echo probe"; the body is dropped with them. Raced against the
// request's cancellation by its caller; dropping the await drops the body.
// REQUIRES: runs on the strand `body` was created on.
boost::asio::awaitable<Result<ArchiveProbeOutcome>> validate_archive_echo_prefix(
    HttpResponseHead response, std::unique_ptr<chat::UpstreamReader> body,
    ArchiveEchoTiming timing);

}  // namespace vellumo::context
