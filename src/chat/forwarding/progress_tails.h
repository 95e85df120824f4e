#pragma once
// The engine log tails a ProgressTracker holds (see inference_progress.h).
#include <optional>

#include "chat/forwarding/inference_progress.h"
#include "chat/forwarding/llama_log_progress.h"
#include "engine/progress/engine_log_follower.h"
#include "engines/fenn4_progress.h"

namespace vellumo::chat {

struct ProgressTracker::State {
  // The llama-server tail read while a non-streaming request waits for its answer.
  std::optional<LlamaLogProgress> request_tail;
  // The follower of the engine's live figures read by the relay's updates: the BrambleDex
  // runner's, the Moktal engine's or the llama-server's log for a streaming request; the
  // runner's for a non-streaming BrambleDex request, which also reads it while it waits.
  std::optional<engine::EngineLogFollower> follower;
  // A second request came in flight: streaming updates stop for good.
  bool switched_off = false;
  // The Fenn4 engine's /metrics watcher of a Fenn4 request; dropping it aborts the watcher.
  std::optional<engines::Fenn4ProgressWatch> fenn4_watch;
};

}  // namespace vellumo::chat
