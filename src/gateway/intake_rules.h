#pragma once
// The intake rules that follow the body parse: the sliding mode, the request facts, the client
// harness identity with its proofs and recall credentials, and the loopback rule.
#include "gateway/chat_request.h"
#include "gateway/chat_stage.h"

namespace vellumo::gateway {

// The call point of those rules; until they are built every request passes unchanged.
StageOutcome check_intake_rules(ChatRequest& request);

}  // namespace vellumo::gateway
