#pragma once
// The engine log's live figures as progress entries show them: the prefill figures copied into
// a request's metrics, the rate suffix and the generation message, shared by the streaming and
// the non-streaming updates.
#include <string>

#include "core/inference_log_entry.h"
#include "engine/engine_live_metrics.h"

namespace vellumo::gateway {

// ", <rate, one decimal> tok/s" when `tokens_per_second` is above 0, else empty.
std::string rate_suffix(double tokens_per_second);

// "Engine generation: <n> tokens" with the rate suffix of `decode`.
std::string live_generation_text(const engine::DecodeProgress& decode);

// Copies the prefill figures of `live` into `metrics`: processed tokens, elapsed time and ETA,
// the percent when known and the rate when above 0. REQUIRES: `live.prefill` is present.
void copy_live_prefill(const engine::EngineLiveMetrics& live, core::InferenceMetrics& metrics);

}  // namespace vellumo::gateway
