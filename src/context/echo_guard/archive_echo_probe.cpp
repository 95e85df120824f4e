/*
 * Reads the start of an engine reply chunk by chunk and holds each chunk back until the text can
 * be told apart from a copied record. validate_archive_echo_prefix drives the loop around one
 * Probe: timed_read races the body against the deadline that next_deadline picks,
 * take_streamed_chunk feeds the scanner, and outcome hands over the head, the held chunks and the
 * rest of the body. A reply that is not an event stream has no deadline here; it is collected
 * whole and goes to judge_whole.
 */
#include "context/echo_guard/archive_echo_probe.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <utility>
#include <variant>

#include "base/http_headers.h"
#include "base/json_input.h"
#include "base/saturating.h"
#include "base/utf8.h"

namespace vellumo::context {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

using Instant = std::chrono::steady_clock::time_point;
using ChunkResult = Result<std::optional<std::string>>;

// What the probe has read so far, and its deadlines.
struct Probe {
  explicit Probe(const ArchiveEchoTiming& timing)
      : timing(timing), first_content(std::chrono::steady_clock::now() + timing.first_content) {}

  const ArchiveEchoTiming& timing;
  EchoScanState scan;
  std::vector<std::string> held;
  std::uint64_t total = 0;
  bool echo = false;
  Instant first_content;
  // Set once, when undecided content is first met; later chunks do not move it, so a slow trickle
  // of text cannot prolong the wait.
  std::optional<Instant> undecided;
  std::optional<Instant> drain;
};

// What a timed read gives: a piece of the body, or the deadline that fired first.
enum class Expiry { none, pass, undecided, drain };

struct Read {
  Expiry expired = Expiry::none;
  ChunkResult chunk;
};

// Blank content has to be excluded first, because contains_archive_marker answers Undecided for it
// too; a reply of mere whitespace stays under the first_content deadline.
bool content_open(const EchoScanState& scan) {
  return !trim_unicode_whitespace(scan.content).empty() &&
         contains_archive_marker(scan.content) == EchoVerdict::Undecided;
}

// The deadline of the next read, chosen anew before each one.
std::pair<Instant, Expiry> next_deadline(Probe& probe) {
  if (probe.drain) return {*probe.drain, Expiry::drain};
  if (content_open(probe.scan)) {
    if (!probe.undecided) {
      probe.undecided = std::chrono::steady_clock::now() + probe.timing.undecided;
    }
    return {*probe.undecided, Expiry::undecided};
  }
  return {probe.first_content, Expiry::pass};
}

asio::awaitable<Read> timed_read(Probe& probe, chat::UpstreamReader& body) {
  const auto [deadline, expiry] = next_deadline(probe);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The operator cancels the side that loses, and index 1 means the timer fired first; the expiry
  // kind chosen above then tells the caller how to treat it.
  auto woke = co_await (body.next() || timer.async_wait(asio::use_awaitable));
  if (woke.index() == 1) co_return Read{expiry, std::optional<std::string>{}};
  co_return Read{Expiry::none, std::move(std::get<0>(woke))};
}

// Moves the head, body and held chunks out of its arguments, so it has to be the last step of a
// probe. A passed probe hands over its scan state, and the echo and tool_call flags stay false.
ArchiveProbeOutcome outcome(HttpResponseHead& response, std::unique_ptr<chat::UpstreamReader>& body,
                            Probe& probe, bool passed) {
  ArchiveProbeOutcome result{.response = std::move(response),
                             .rest = std::move(body),
                             .held_chunks = std::move(probe.held),
                             .scan = std::nullopt,
                             .echo = false,
                             .tool_call = false};
  if (passed) {
    result.scan = std::move(probe.scan);
  } else {
    result.echo = probe.echo;
    result.tool_call = probe.scan.tool_call_seen;
  }
  return result;
}

// What one chunk of a streamed reply means: none to keep reading, else finished (false) or
// passed (true).
Result<std::optional<bool>> take_streamed_chunk(Probe& probe, std::string chunk) {
  // Scanned before it is moved into `held`, and also while draining after an echo, so that a late
  // tool call is still recorded and a malformed frame still fails.
  auto verdict = scan_sse_frames(probe.scan, chunk);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  probe.held.push_back(std::move(chunk));
  if (probe.echo) return std::optional<bool>{};
  if (*verdict == EchoVerdict::NoEcho) return std::optional<bool>{false};
  if (*verdict == EchoVerdict::Echo) {
    probe.echo = true;
    probe.drain = std::chrono::steady_clock::now() + probe.timing.drain;
    return std::optional<bool>{};
  }
  // Reasoning without visible text ends the probe here; the verdict is still open, so the scan
  // state goes along in the outcome.
  if (probe.scan.reasoning_seen && trim_unicode_whitespace(probe.scan.content).empty()) {
    return std::optional<bool>{true};
  }
  return std::optional<bool>{};
}

// The end of a reply that was not streamed: the whole body is one completion.
Result<void> judge_whole(Probe& probe) {
  std::string whole;
  for (const auto& chunk : probe.held) whole += chunk;
  auto completion = parse_json_input(whole);
  if (!completion) return std::unexpected("invalid JSON completion in archive echo probe");
  // A text left Undecided counts as no echo; with a finish reason and 10 bytes or more,
  // read_reply_fields has already turned it into Echo.
  probe.echo = read_reply_fields(probe.scan, *completion, "message") == EchoVerdict::Echo;
  return {};
}

std::string expiry_error(Expiry expiry) {
  return expiry == Expiry::undecided ? "archive echo prefix validation timed out"
                                     : "archive echo drain timed out";
}

}  // namespace

bool is_event_stream(std::optional<std::string_view> content_type) {
  const auto visible = header_value_str(content_type);
  return visible && visible->find("text/event-stream") != std::string::npos;
}

asio::awaitable<Result<ArchiveProbeOutcome>> validate_archive_echo_prefix(
    HttpResponseHead response, std::unique_ptr<chat::UpstreamReader> body,
    ArchiveEchoTiming timing) {
  const bool streamed = is_event_stream(response.header("Content-Type"));
  Probe probe(timing);
  for (;;) {
    Read read;
    if (streamed) {
      read = co_await timed_read(probe, *body);
    } else {
      read.chunk = co_await body->next();
    }
    if (read.expired == Expiry::pass) co_return outcome(response, body, probe, true);
    if (read.expired != Expiry::none) co_return std::unexpected(expiry_error(read.expired));
    if (!read.chunk) {
      co_return std::unexpected("archive echo probe transport: " + read.chunk.error());
    }
    if (!*read.chunk) {
      body.reset();  // the body ended: nothing is left to relay after the held chunks
      break;
    }
    probe.total = saturating_add(probe.total, read.chunk->value().size());
    // Checked before the chunk is held, so `held` stays within the limit: with 262000 bytes read,
    // a chunk of 144 is accepted and one of 145 fails.
    if (probe.total > kProbeBufferLimit) {
      co_return std::unexpected("archive echo probe exceeded bounded buffer");
    }
    if (!streamed) {
      probe.held.push_back(std::move(**read.chunk));
      continue;
    }
    auto taken = take_streamed_chunk(probe, std::move(**read.chunk));
    if (!taken) co_return std::unexpected(std::move(taken.error()));
    if (*taken) co_return outcome(response, body, probe, **taken);
  }
  if (!streamed) {
    if (auto judged = judge_whole(probe); !judged) co_return std::unexpected(judged.error());
  } else if (content_open(probe.scan)) {
    // The stream ended while its text could still become a record; this also holds for text that
    // has not reached 10 bytes.
    probe.echo = true;
  }
  co_return outcome(response, body, probe, false);
}

}  // namespace vellumo::context
