/*
 * Turns the live figures of the engine's log into metrics and running log entries while an answer
 * is relayed. update_stream_progress first asks whether tracking applies, then parses what the
 * follower has, copies the draft figures and reports generation or, failing that, prefill. The
 * relay's metrics carry the figures from call to call, and switched_off in the shared State ends
 * the updates for good.
 */
#include "gateway/stream_progress.h"

#include <fmt/format.h>

#include <utility>

#include "core/inference_log.h"
#include "core/rate_suffix.h"
#include "gateway/brambledex_progress.h"
#include "gateway/progress_tails.h"

namespace vellumo::gateway {

namespace {

// Empty when there is no rate, so callers can append the result without a check.
std::string rate_suffix(double rate, bool estimated) {
  return rate > 0 ? core::format_f64_fixed(estimated, rate) : std::string();
}

// Needs live.prefill to be set, which the caller checks. An unknown percentage or a zero rate
// leaves the earlier figure standing, while the token count, elapsed time and ETA are overwritten
// each time.
void copy_prefill(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics) {
  const engine::PrefillProgress& prefill = *live.prefill;
  metrics.prefill_processed_tokens = prefill.processed_tokens;
  if (prefill.percent_known) {
    metrics.prefill_progress_percent = prefill.percent;
  }
  if (prefill.tokens_per_second > 0) {
    metrics.prefill_tokens_per_second = prefill.tokens_per_second;
  }
  metrics.prefill_elapsed_ms = prefill.elapsed_ms;
  metrics.prefill_eta_seconds = live.eta_seconds;
}

void copy_draft(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics) {
  // Without draft figures the earlier ones stay in the metrics.
  if (!live.draft) {
    return;
  }
  metrics.draft_accepted_tokens = live.draft->accepted;
  metrics.draft_generated_tokens = live.draft->generated;
  // 30 accepted out of 40 generated tokens give 75.
  metrics.draft_acceptance_percent =
      static_cast<double>(live.draft->accepted) * 100.0 / static_cast<double>(live.draft->generated);
  metrics.draft_mean_accepted_length = live.draft->mean_length;
}

void report_prefill(ResponseRelay& relay, const engine::EngineLiveMetrics& live) {
  const engine::PrefillProgress& prefill = *live.prefill;
  const char* word = relay.brambledex ? "ready" : "evaluated";
  // At 42.4 percent with 850 tokens this reads "Engine prefill 42%: 850 evaluated tokens"; without
  // a known percentage the figure is left out.
  std::string message =
      prefill.percent_known
          ? fmt::format("Engine prefill {:.0f}%: {} {} tokens", prefill.percent,
                        prefill.processed_tokens, word)
          : fmt::format("Engine prefill: {} {} tokens", prefill.processed_tokens, word);
  message += rate_suffix(prefill.tokens_per_second, false);
  // Once content has reached the relay, a late prefill line is still logged under "generation", so
  // the stage shown does not step back.
  log_progress_entry(relay, relay.first_content_ms ? "generation" : "prefill", std::move(message));
}

void report_generation(ResponseRelay& relay, const engine::DecodeProgress& decode) {
  relay.metrics.completion_tokens = decode.tokens;
  // For BrambleDex only the token count is taken here; its rate appears in the message but is not
  // written to the metrics.
  if (!relay.brambledex && decode.tokens_per_second > 0) {
    relay.metrics.completion_tokens_per_second = decode.tokens_per_second;
    relay.metrics.completion_rate_estimated = true;
  }
  log_progress_entry(relay, "generation",
                     fmt::format("Engine generation: {} tokens", decode.tokens) +
                         rate_suffix(decode.tokens_per_second, false));
}

bool tracker_applies(ResponseRelay& relay, ProgressTracker::State& tails) {
  // Log tracking is skipped for a BrambleDex relay that has native metrics, and for an answer that
  // is neither SSE nor from BrambleDex.
  if ((relay.brambledex && relay.tracking.native_metrics) || (!relay.is_sse && !relay.brambledex)) {
    return false;
  }
  // This stays set even when the count falls back to 1, because the follower may by then have
  // taken in lines of the other request.
  if (relay.state->active_requests.load() > 1) {
    tails.switched_off = true;
  }
  return !tails.switched_off && tails.stream_follower.has_value();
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
  const auto changed = engine::parse_engine_live_metrics(*tails.stream_follower);
  // A failed parse and one that brought nothing new both end the update here, so unchanged figures
  // are not logged twice.
  if (!changed || !*changed) {
    return;
  }
  const engine::EngineLiveMetrics& live = tails.stream_follower->metrics;
  copy_draft(live, relay.metrics);
  if (relay.brambledex) {
    apply_brambledex_progress(relay.metrics, live);
  }
  if (live.decode) {
    report_generation(relay, *live.decode);
  } else if (live.prefill) {
    copy_prefill(live, relay.metrics);
    report_prefill(relay, live);
  }
}

// Looks only at figures already parsed and reads no log. It ignores switched_off, so it can stay
// true after the updates have stopped.
bool tracker_reports_generation(ResponseRelay& relay) {
  const auto& follower = relay.progress.state().stream_follower;
  return follower && follower->metrics.decode.has_value();
}

}  // namespace vellumo::gateway
