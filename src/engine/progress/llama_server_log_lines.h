#pragma once
// The managed llama-server's log lines as seen by a request's follower.
//
// A request's engine task starts with a "slot launch_slot_: ... | task <id> | processing task"
// line and ends with "slot      release: ... | task <id> | ..."; in between, "slot print_timing:"
// lines of that task carry prompt progress ("prompt processing, n_tokens = N, progress = P,
// t = T s / R ..."), decode timing ("| n_gen = N, tg = R" or "|        eval time = ... ms / N
// tokens (... ms per token, R tokens per second)") and draft acceptance ("draft acceptance = r
// (a accepted / g generated) ... mean len = m"). Lines of other tasks are ignored.
#include <string_view>

#include "engine/progress/engine_log_follower.h"

namespace vellumo::engine {

// Applies one line: binds the follower to the first task started, updates its prefill (with the
// estimated time to go), decode and draft figures, and finishes it at the task's release.
// Answers whether the record changed. REQUIRES: `follower` is not finished.
bool apply_llama_server_line(EngineLogFollower& follower, std::string_view line);

}  // namespace vellumo::engine
