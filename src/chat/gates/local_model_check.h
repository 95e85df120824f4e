#pragma once
// Whether the local engine a managed agent request was planned for is still the one serving.
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::gateway {

// True when the local engine still has the request's model loaded (local_model_matches), no
// model load runs and the context window is still the one captured for the request (a
// poisoned lock reads as 0).
bool local_model_unchanged(const ChatRequest& request);

// For the managed agent requests on a local engine mode ("local", "tandrel2"), after context
// planning: 503 "Local model changed during context planning; retry on the active model."
// unless local_model_unchanged(). BrambleDex requests are checked against their runner before
// generation instead; other requests pass.
StageOutcome check_local_model_after_planning(const ChatRequest& request);

}  // namespace vellumo::gateway
