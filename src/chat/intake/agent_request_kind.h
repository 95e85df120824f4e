#pragma once
// The coding-agent requests whose context the gateway manages with the local engine's own
// tokenizer, and which consult the cognitive router.
#include "chat/chat_request.h"

namespace vellumo::chat {

// The DeepSeek Harness's request that qualified for automatic sliding.
bool is_automatic_agent_request(const ChatRequest& request);

// A loopback "harness-recall" request whose model passed the local model check at intake.
bool is_verified_recall_request(const ChatRequest& request);

// Either of the two above.
bool is_managed_agent_request(const ChatRequest& request);

// A very large verified recall request (at least 262,144 body bytes) without images, with a
// recall key, in a sliding mode the client chose, on "chat/completions" from a loopback peer:
// it skips the decision routing and gets the long-context shadow consultation instead.
bool is_long_context_shadow_candidate(const ChatRequest& request);

}  // namespace vellumo::chat
