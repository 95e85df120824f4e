#pragma once
// The rewriting step that gathers every system and developer instruction at the start of the
// conversation, where the Qwen chat template of the managed engine reads them.
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// For a body with "messages": when collect_system_text rewrites them, replaces them and logs
// (info, "system_message_compat") "Consolidated system/developer instructions at the start
// for Qwen chat template; image and conversation messages preserved". When it fails with E:
// logs (error, "system_message_compat", "Unsupported system message content: E", statusCode
// 400) and refuses 400 with E. Otherwise nothing.
// REQUIRES: a managed-engine mode, endpoint kind "chat/completions" (the caller checks).
StageResult<> consolidate_system_messages(ChatRequest& request);

}  // namespace vellumo::chat
