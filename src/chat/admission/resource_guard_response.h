#pragma once
// The answer to a request refused by a resource guard (RAM pressure, GPU cooling, ...).
#include <string_view>

#include "api/http_types.h"

namespace vellumo::chat {

// The BrambleDex runner's admission reason while it waits for RAM to recover; requests may
// wait it out inside the queue.
inline constexpr std::string_view kRamRecoveryReason =
    "RAM_PRESSURE: temporarily paused; retry after RAM recovers";

// Whether an admission reason is the runner's GPU cooling ("GPU_COOLING: ..."), which requests
// may wait out for a shorter time.
inline bool is_gpu_cooling_reason(std::string_view reason) {
  return reason.starts_with("GPU_COOLING:");
}

// 503 with {"error":{"message":<guard_text>,"type":"vellumo_error","code":<code>,
// "phase":"admission_paused"}}. The code comes from the text before its first ":" (the whole
// text without one): "GPU_UNSAFE", "GPU_COOLING", "GPU_TELEMETRY_LOST" and
// "GPU_TELEMETRY_PAUSED" as themselves, "OWNERSHIP_*" and "PROXY_*" as
// "RUNTIME_GUARD_BLOCKED", anything else as "RAM_PRESSURE". Retry-After "5" for the code
// "GPU_COOLING" and for the exact RAM-recovery text. The caller adds x-request-id.
api::CompleteResponse resource_guard_response(std::string_view guard_text);

}  // namespace vellumo::chat
