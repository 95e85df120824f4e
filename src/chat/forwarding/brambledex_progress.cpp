#include "chat/forwarding/brambledex_progress.h"

#include "chat/relay/relay_counts.h"

namespace vellumo::gateway {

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
  const std::uint64_t generated = live.decode ? live.decode->tokens : 0;
  metrics.completion_tokens = generated;
  metrics.total_tokens = saturating_add(native.prompt_tokens, generated);
  if (native.decode_rate_valid) {
    metrics.completion_tokens_per_second = native.decode_rate;
  }
  metrics.prompt_rate_estimated = false;
  metrics.native_rates_final = true;
}

}  // namespace vellumo::gateway
