#pragma once
// The BrambleDex runner's progress figures as request metrics.
#include "core/inference_log_entry.h"
#include "engine/engine_live_metrics.h"

namespace vellumo::gateway {

// Copies the runner's native detail of `live` into `metrics`: the prompt count into
// promptTokens and contextPromptTokens, the reused and new counts into cachedPromptTokens and
// evaluatedPromptTokens, a valid prefill rate into promptTokensPerSecond. Once the runner
// marks the figures final (done): also the generated count (totalTokens = prompt + generated,
// saturating), a valid decode rate, promptRateEstimated false and nativeRatesFinal true.
// Without native detail nothing changes.
void apply_brambledex_progress(core::InferenceMetrics& metrics,
                               const engine::EngineLiveMetrics& live);

}  // namespace vellumo::gateway
