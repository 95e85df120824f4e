#pragma once
// The backend a chat request is prepared for, and the refusal while the model runtime changes.
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Copies the backend configuration into request.backend. A poisoned configuration lock logs
// (error, "request", "Config lock failed", statusCode 500, elapsedMs) and answers 500
// "Config lock failed".
StageResult<> take_backend_snapshot(ChatRequest& request);

// In a managed-engine mode while a model load or switch holds load_busy: 503 "Vellumo is
// loading or switching the model runtime; retry this request after it is ready." with
// Retry-After 10.
StageResult<> refuse_while_loading(const ChatRequest& request);

}  // namespace vellumo::chat
