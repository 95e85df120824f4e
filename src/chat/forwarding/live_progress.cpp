/*
 * Turns figures parsed from the engine log into message text and metric fields. The text helpers
 * build on one another, so a rate reads alike in each message made from them. The two copy
 * functions write into metrics the caller keeps, and a rate that is not valid or not above zero
 * leaves the earlier value in place.
 */
#include "chat/forwarding/live_progress.h"

#include <fmt/format.h>

#include "chat/relay/relay_counts.h"

namespace vellumo::chat {

std::string format_f64_fixed(bool estimated, double rate) {
  return fmt::format(", {}{:.1f} tok/s", estimated ? "~" : "", rate);
}

std::string rate_suffix(double tokens_per_second) {
  // A NaN fails this comparison too, so it gives the empty string rather than text.
  return tokens_per_second > 0 ? format_f64_fixed(false, tokens_per_second) : std::string();
}

std::string live_generation_text(const engine::DecodeProgress& decode) {
  return fmt::format("Engine generation: {} tokens", decode.tokens) +
         rate_suffix(decode.tokens_per_second);
}

void copy_live_prefill(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics) {
  const engine::PrefillProgress& prefill = *live.prefill;
  metrics.prefill_processed_tokens = prefill.processed_tokens;
  if (prefill.percent_known) {
    metrics.prefill_progress_percent = prefill.percent;
  }
  if (prefill.tokens_per_second > 0) {
    metrics.prefill_tokens_per_second = prefill.tokens_per_second;
  }
  metrics.prefill_elapsed_ms = prefill.elapsed_ms;
  // Copied without a test, unlike the percent and the rate, so an old ETA does not outlive the
  // sample it came from.
  metrics.prefill_eta_seconds = live.eta_seconds;
}

void apply_brambledex_progress(core::InferenceMetrics& metrics,
                               const engine::EngineLiveMetrics& live) {
  if (!live.native) {
    return;
  }
  const engine::NativeProgressDetail& native = *live.native;
  metrics.prompt_tokens = native.prompt_tokens;
  metrics.context_prompt_tokens = native.prompt_tokens;
  metrics.cached_prompt_tokens = native.reused_tokens;
  metrics.evaluated_prompt_tokens = native.new_tokens;
  if (native.prefill_rate_valid) {
    metrics.prompt_tokens_per_second = native.prefill_rate;
  }
  if (!native.done) {
    return;
  }
  // Final figures without a decode sample count as 0 generated: a prompt of 1200 then totals 1200,
  // and with 300 decoded tokens 1500.
  const std::uint64_t generated = live.decode ? live.decode->tokens : 0;
  metrics.completion_tokens = generated;
  metrics.total_tokens = saturating_add(native.prompt_tokens, generated);
  if (native.decode_rate_valid) {
    metrics.completion_tokens_per_second = native.decode_rate;
  }
  metrics.prompt_rate_estimated = false;
  metrics.native_rates_final = true;
}

}  // namespace vellumo::chat
