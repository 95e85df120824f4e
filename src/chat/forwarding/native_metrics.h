#pragma once
// The BrambleDex runner's own per-request figures, carried inside its events when it serves
// with several batch slots.
#include <nlohmann/json.hpp>

#include "core/inference_log/inference_log_entry.h"

namespace vellumo::chat {

// Reads /vellumo_metrics/native_batch {slot, prompt_tokens, completion_tokens, reused} and
// /vellumo_metrics/native_timings {read, prompt_ms, decode_ms} of `event` into `metrics`.
// Applies only when all seven are present, slot <= 3, 0 < prompt, prompt + completion <=
// 65,536, reused <= prompt, read == prompt - reused and both times finite and >= 0; then the
// token counts, prefill 100 %, the prefill and completion rates (when their times and counts
// are above zero), promptRateEstimated false and nativeRatesFinal true. Otherwise nothing.
void read_native_metrics(const nlohmann::json& event, core::InferenceMetrics& metrics);

}  // namespace vellumo::chat
