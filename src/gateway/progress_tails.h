#pragma once
// The engine log tails a ProgressTracker holds (see inference_progress.h).
#include <optional>

#include "engine/engine_log_follower.h"
#include "gateway/inference_progress.h"
#include "gateway/llama_log_progress.h"

namespace vellumo::gateway {

struct ProgressTracker::State {
  // The llama-server tail read while a non-streaming request waits for its answer.
  std::optional<LlamaLogProgress> request_tail;
  // The follower read while a streaming answer is relayed.
  std::optional<engine::EngineLogFollower> stream_follower;
  // A second request came in flight: streaming updates stop for good.
  bool switched_off = false;
};

}  // namespace vellumo::gateway
