/*
 * Turns newly read engine log figures into "running" entries while an answer is relayed. An update
 * first asks whether the log tail applies to this relay, then parses what the log gained, copies
 * the figures into the relay's metrics and logs at most one entry. The follower and the
 * switched-off flag live in the tracker's state, so they carry over from one update to the next.
 */
#include "chat/forwarding/stream_progress.h"

#include <fmt/format.h>

#include <utility>

#include "chat/forwarding/live_progress.h"
#include "chat/forwarding/progress_tails.h"
#include "core/inference_log/inference_log.h"

namespace vellumo::chat {

namespace {

void copy_draft(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics) {
  if (!live.draft) {
    return;
  }
  metrics.draft_accepted_tokens = live.draft->accepted;
  metrics.draft_generated_tokens = live.draft->generated;
  // Computed in doubles so the fraction is kept: 30 accepted of 40 generated gives 75.0.
  metrics.draft_acceptance_percent =
      static_cast<double>(live.draft->accepted) * 100.0 / static_cast<double>(live.draft->generated);
  metrics.draft_mean_accepted_length = live.draft->mean_length;
}

void report_prefill(ResponseRelay& relay, const engine::EngineLiveMetrics& live) {
  const engine::PrefillProgress& prefill = *live.prefill;
  const char* word = relay.brambledex ? "ready" : "evaluated";
  std::string message =
      prefill.percent_known
          ? fmt::format("Engine prefill {:.0f}%: {} {} tokens", prefill.percent,
                        prefill.processed_tokens, word)
          : fmt::format("Engine prefill: {} {} tokens", prefill.processed_tokens, word);
  message += rate_suffix(prefill.tokens_per_second);
  // Once first_content_ms is set, prefill messages are filed under "generation", so a late prefill
  // figure does not move the entry back to the earlier stage.
  log_progress_entry(relay, relay.first_content_ms ? "generation" : "prefill", std::move(message));
}

void report_generation(ResponseRelay& relay, const engine::DecodeProgress& decode) {
  relay.metrics.completion_tokens = decode.tokens;
  // For a BrambleDex relay the rate comes from apply_brambledex_progress; writing it here would
  // replace the runner's own figure and mark it estimated.
  if (!relay.brambledex && decode.tokens_per_second > 0) {
    relay.metrics.completion_tokens_per_second = decode.tokens_per_second;
    relay.metrics.completion_rate_estimated = true;
  }
  log_progress_entry(relay, "generation", live_generation_text(decode));
}

bool tracker_applies(ResponseRelay& relay, ProgressTracker::State& tails) {
  // A BrambleDex relay whose events carry native metrics does not need the log, and other engines
  // use this tail only when streaming.
  if ((relay.brambledex && relay.tracking.native_metrics) || (!relay.is_sse && !relay.brambledex)) {
    return false;
  }
  // Latched in the tails: if an update runs while the count is 2, a return to 1 does not bring the
  // updates back.
  if (relay.state->active_requests.load() > 1) {
    tails.switched_off = true;
  }
  return !tails.switched_off && tails.follower.has_value();
}

}  // namespace

void log_progress_entry(ResponseRelay& relay, std::string stage, std::string message) {
  core::InferenceLogEntry entry =
      relay.entry(core::LogLevel::running, std::move(stage), std::move(message));
  entry.ttft_ms = relay.first_chunk_ms;
  core::push_inference_event(*relay.state, std::move(entry));
  relay.last_progress_ms = relay.elapsed_ms();
}

void update_stream_progress(ResponseRelay& relay) {
  ProgressTracker::State& tails = relay.progress.state();
  if (!tracker_applies(relay, tails)) {
    return;
  }
  const auto changed = engine::parse_engine_live_metrics(*tails.follower);
  // Both a failed parse and one that found no change end here, so the same figures are not logged
  // twice.
  if (!changed || !*changed) {
    return;
  }
  const engine::EngineLiveMetrics& live = tails.follower->metrics;
  copy_draft(live, relay.metrics);
  if (relay.brambledex) {
    apply_brambledex_progress(relay.metrics, live);
  }
  // Decode figures take precedence: while they are present, prefill figures are neither copied nor
  // reported, even if `live` still holds them.
  if (live.decode) {
    report_generation(relay, *live.decode);
  } else if (live.prefill) {
    copy_live_prefill(live, relay.metrics);
    report_prefill(relay, live);
  }
}

// Answers from the figures kept by the last parse and reads no new log bytes; without a follower
// the answer is false.
bool tracker_reports_generation(ResponseRelay& relay) {
  const auto& follower = relay.progress.state().follower;
  return follower && follower->metrics.decode.has_value();
}

}  // namespace vellumo::chat
