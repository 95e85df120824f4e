#pragma once
// The inference log: every entry about requests and engines goes through
// push_inference_event, which stamps it, derives its side records, keeps it in the ring of
// RuntimeState and sends it to the window.
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "core/inference_log/inference_log_entry.h"

namespace vellumo::core {

class RuntimeState;

// The failure category of a warning or error message: the first of "invalid_tool_output",
// "Tool output failed strict validation", "GPU_COOLING", "GPU_UNSAFE", "GPU_TELEMETRY_LOST",
// "RAM_PRESSURE", "MODEL_NOT_READY", "resource_guard", "engine_failure", "engine_timeout"
// that occurs in `message` (case-sensitive), or none.
std::optional<std::string_view> failure_category(std::string_view message);

// Logs `entry`, in this order:
//   1. stamps its id (RuntimeState::take_log_id(), the first of a run is 1) and timestampMs
//      (the wall clock of `clock`);
//   2. a "warning" or "error" entry records the diagnostic event "request_failure" with the
//      fields "category", "level", "request_id", "stage", "status";
//   3. a "success" "response" entry goes to each AnswerListener of RuntimeState in order
//      (start-up registers the token-usage ledger, then the virtual-GPU benchmark samples);
//   4. keeps the entry in the ring (InferenceLogRing::keep); a poisoned ring lock loses it;
//   5. sets last_event_ms, read from `clock` after the ring's lock is released;
//   6. sends the entry as kept to the window as "inference-log" when an application handle is
//      stored (the window's side builds its JSON); before that, nothing is sent.
// Never fails towards the caller. Takes the locks one after another, never nested. Callable
// from any task or thread, an io thread too: the listeners post their file writes to the
// writers of RuntimeState on the blocking pool, never waiting for the disk.
void push_inference_event(RuntimeState& state, InferenceLogEntry entry,
                          const Clock& clock = system_clock());

}  // namespace vellumo::core
