#include "chat/forwarding/live_progress.h"

#include <fmt/format.h>

#include "core/rate_suffix.h"

namespace vellumo::gateway {

std::string rate_suffix(double tokens_per_second) {
  return tokens_per_second > 0 ? core::format_f64_fixed(false, tokens_per_second) : std::string();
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
  metrics.prefill_eta_seconds = live.eta_seconds;
}

}  // namespace vellumo::gateway
