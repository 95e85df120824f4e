#pragma once
// The rewriting step of the "tandrel2" backend mode: the Tandrel² runtime block goes at the head
// of the conversation.
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// For a body with "messages": replaces them with inject_harness_runtime_prompt's result and logs
// (info, "tandrel2") "Tandrel² runtime active • structured-output profile" when
// wants_json_only_reply holds for the new messages, else "... • conversation profile", with the
// body's "model" (a string) and "stream" (a boolean). When the injection fails with E: logs
// (error, "tandrel2", "Tandrel² request transformation failed: E", statusCode 500) and refuses
// 500 "Tandrel² request transformation failed". Without "messages": nothing.
// REQUIRES: backend mode "tandrel2", endpoint kind "chat/completions" (the caller checks).
StageResult<> apply_tandrel2_runtime(ChatRequest& request);

}  // namespace vellumo::chat
