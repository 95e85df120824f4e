#pragma once
// Which failed model loads may be retried with a smaller prefill profile.
#include <string_view>

namespace vellumo::engine {

// True when `error` begins with "Adaptive prefill admission lost during launch:", or begins
// with "llama-server exited with " and, in lower case, contains "out of memory", "failed to
// allocate", "cuda error" or "bad_alloc". False for every other text, also for texts shorter
// than 25 characters. Pure; any thread.
bool classify_adaptive_prefill_failure(std::string_view error);

}  // namespace vellumo::engine
