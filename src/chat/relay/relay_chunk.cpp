/*
 * Takes each chunk of an engine answer into the relay's counters and decides whether it earns a
 * progress entry in the log. observe_chunk updates the totals and the tracking first, because the
 * reporting helpers read them. A chunk of bare SSE comments before any content goes to
 * report_heartbeat, the rest to report_chunk; both measure their gap from the shared
 * last_progress_ms.
 */
#include "chat/relay/relay_chunk.h"

#include <fmt/format.h>

#include "chat/forwarding/stream_progress.h"
#include "chat/relay/relay_counts.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace {

// In whole milliseconds, a gap of 29'999 stays silent and 30'000 is the first that logs.
constexpr std::uint64_t kHeartbeatEntryGapMs = 29'999;  // more than this between entries
constexpr std::uint64_t kChunkEntryGapMs = 1'999;

double seconds(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// Every non-empty line starts with ":" (an SSE comment, such as the engine's ": ping"), and
// there is at least one.
bool only_comment_lines(std::string_view chunk) {
  // Stays false for a chunk of blank lines alone: "\n\n" gives false, ": ping\n\n" gives true.
  bool any = false;
  while (!chunk.empty()) {
    const auto feed = chunk.find('\n');
    std::string_view line = chunk.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!line.starts_with(':')) return false;
      any = true;
    }
    if (feed == std::string_view::npos) break;
    chunk.remove_prefix(feed + 1);
  }
  return any;
}

void note_content(ResponseRelay& relay, bool had_content) {
  relay.metrics.streamed_output_chars = relay.tracking.output_chars;
  // The character total above is refreshed on every call, but the time and the entry below are set
  // once, when the total first leaves zero.
  if (had_content || relay.tracking.output_chars == 0) {
    return;
  }
  relay.first_content_ms = relay.elapsed_ms();
  core::push_inference_event(
      *relay.state, relay.entry(core::LogLevel::running, "generation",
                                "First generated content received; token generation started"));
}

void report_heartbeat(ResponseRelay& relay, std::uint64_t elapsed) {
  // The subtraction is unsigned, so last_progress_ms must not be later than `elapsed`.
  if (elapsed - relay.last_progress_ms <= kHeartbeatEntryGapMs) {
    return;
  }
  if (tracker_reports_generation(relay)) {
    log_progress_entry(relay, "generation",
                       fmt::format("Engine generating; response validation pending, {:.1f}s elapsed",
                                   seconds(elapsed)));
  } else {
    log_progress_entry(relay, "prefill",
                       fmt::format("Still processing prompt; {:.1f}s elapsed, {} transport heartbeats",
                                   seconds(elapsed), relay.chunks));
  }
}

void report_chunk(ResponseRelay& relay, std::uint64_t elapsed) {
  // The first chunk is logged whatever the gap. Heartbeats that arrive before it do not count as
  // the first chunk.
  if (!relay.first_chunk_ms) {
    relay.first_chunk_ms = elapsed;
    log_progress_entry(relay, "response", "Responding started • first response chunk received");
    return;
  }
  if (elapsed - relay.last_progress_ms <= kChunkEntryGapMs) {
    return;
  }
  // An answer that is not SSE never gets first_content_ms from note_content, so is_sse is tested
  // too; otherwise its chunks could be reported as prefill.
  if (tracker_reports_generation(relay) || relay.first_content_ms || !relay.is_sse) {
    log_progress_entry(relay, "generation",
                       fmt::format("Generating • {} transport chunks • {:.1f} KB streamed",
                                   relay.chunks, static_cast<double>(relay.bytes) / 1024.0));
  } else {
    log_progress_entry(relay, "prefill",
                       fmt::format("Waiting for first generated token • {:.1f}s elapsed • {} transport chunks",
                                   seconds(elapsed), relay.chunks));
  }
}

}  // namespace

void observe_chunk(ResponseRelay& relay, std::string_view chunk) {
  if (relay.is_sse) {
    observe_sse_completion(relay.watch, chunk);
  }
  relay.chunks = saturating_add(relay.chunks, 1);
  relay.bytes = saturating_add(relay.bytes, chunk.size());
  const bool had_content = relay.first_content_ms.has_value();
  track_sse_data(relay.tracking, chunk, relay.is_sse, relay.metrics);
  if (relay.is_sse) {
    note_content(relay, had_content);
  }
  const std::uint64_t elapsed = relay.elapsed_ms();
  // Once content has arrived, comment-only chunks are reported like any other, with the shorter
  // gap.
  if (relay.is_sse && !relay.first_content_ms && only_comment_lines(chunk)) {
    report_heartbeat(relay, elapsed);
    return;
  }
  report_chunk(relay, elapsed);
}

}  // namespace vellumo::chat
