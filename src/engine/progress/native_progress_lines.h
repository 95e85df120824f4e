#pragma once
// The BrambleDex runner's JSON progress records ("brambledex-managed.log") as seen by a
// request's follower.
//
// One record per line: {"event": "brambledex_progress", "task": <id>, "phase": "start" |
// "prefill" | "decode" | "done", "prompt", "processed", "reused", "elapsed_ms", "rate", and
// in the decode phases "generated" and "decode_rate"}. Other lines are ignored.
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/progress/engine_live_metrics.h"
#include "engine/progress/engine_log_follower.h"

namespace vellumo::engine {

// Applies one progress record of the followed task to `metrics`: prefill and decode figures,
// the estimated prefill time left and the native detail, all replaced together. A record that
// breaks a bound (prompt 1..65,536, processed <= prompt, reused <= processed, generated
// <= 65,536), goes backwards or contradicts the stored run (another prompt or reused count, a
// prefill record after decoding began, anything after "done") is ignored. Answers whether the
// record changed.
bool apply_native_progress_record(const nlohmann::json& record, EngineLiveMetrics& metrics);

// Applies one line: binds the follower to the task of the first "start" record, applies the
// bound task's records, and finishes the follower once a record reports "done". Answers
// whether the record changed. REQUIRES: `follower` is not finished.
bool apply_native_json_line(EngineLogFollower& follower, std::string_view line);

}  // namespace vellumo::engine
