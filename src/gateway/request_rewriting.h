#pragma once
// Request rewriting for the selected backend and model family, and the snapshots it fixes for
// the later stages.
#include "gateway/chat_request.h"
#include "gateway/chat_stage.h"

namespace vellumo::gateway {

// In this order: the default model (an object body whose "model" is absent, not a string or
// blank gets the backend snapshot's model), the model-family rewrites, and the snapshots:
// request.model (the body's "model" when a string, else the snapshot's) and
// request.context_window (65536 when its lock is poisoned).
StageOutcome rewrite_request(ChatRequest& request);

}  // namespace vellumo::gateway
