#pragma once
// The engine log's live figures as progress entries show them: the prefill figures copied into
// a request's metrics, the BrambleDex runner's native figures, the rate suffix and the
// generation message, shared by the streaming and the non-streaming updates.
#include <string>

#include "core/inference_log/inference_log_entry.h"
#include "engine/progress/engine_live_metrics.h"

namespace vellumo::chat {

// ", " then "~" when `estimated`, then `rate` with exactly one decimal, then " tok/s":
// 12.345 gives ", 12.3 tok/s"; estimated, ", ~12.3 tok/s"; 7 gives ", 7.0 tok/s".
std::string format_f64_fixed(bool estimated, double rate);

// ", <rate, one decimal> tok/s" when `tokens_per_second` is above 0, else empty.
std::string rate_suffix(double tokens_per_second);

// "Engine generation: <n> tokens" with the rate suffix of `decode`.
std::string live_generation_text(const engine::DecodeProgress& decode);

// Copies the prefill figures of `live` into `metrics`: processed tokens, elapsed time and ETA,
// the percent when known and the rate when above 0. REQUIRES: `live.prefill` is present.
void copy_live_prefill(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics);

// Copies the runner's native detail of `live` into `metrics`: the prompt count into
// promptTokens and contextPromptTokens, the reused and new counts into cachedPromptTokens and
// evaluatedPromptTokens, a valid prefill rate into promptTokensPerSecond. Once the runner
// marks the figures final (done): also the generated count (totalTokens = prompt + generated,
// saturating), a valid decode rate, promptRateEstimated false and nativeRatesFinal true.
// Without native detail nothing changes.
void apply_brambledex_progress(core::InferenceMetrics& metrics,
                               const engine::EngineLiveMetrics& live);

}  // namespace vellumo::chat
