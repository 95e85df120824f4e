#pragma once
// The Moktal candidate engine's text log ("moktal-candidate.log") as seen by a request's
// follower.
//
// A request shows as "req#<n> ... started |", then periodic "throughput |" lines (not tied to a
// request) with the window length in seconds, "prefill <rate> ... (<count> ...)" and
// "decode <rate> ... (<count> ...)", and finally "req#<n> ... done |" with "prefill <rate>",
// "decode <rate>" and "output <count>". Counts may carry thousands separators ("2,048").
#include <string_view>

#include "engine/progress/engine_log_follower.h"

namespace vellumo::engine {

// Applies one line: binds the follower to the first request started, sums the throughput lines
// into its Moktal totals and publishes them as prefill and decode figures, and finishes it at
// the bound request's done line. Answers whether the record changed (always at the done line).
// REQUIRES: `follower` is not finished.
bool apply_moktal_line(EngineLogFollower& follower, std::string_view line);

}  // namespace vellumo::engine
