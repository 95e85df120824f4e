#pragma once
// The intake rules that follow the body parse: the sliding mode, the request facts, the
// task-kind tally, the Moktal size gate, the client harness identity with its proofs and recall
// credentials, the loopback rule and the check of a sliding request's messages.
#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// Runs those rules in order on a parsed request, setting its facts (sliding mode and flags,
// images, backend kind, external vision, loopback peer, client kind, vision capable, verified
// local model, recall credential, output intent, size estimate). Refuses, with x-request-id:
//   400 "Ambiguous sliding mode" / "x-vellumo-sliding must be ..." for the sliding header;
//   400 "CONTEXT_WINDOW_EXCEEDED: ..." from the Moktal size gate;
//   400, 403, 415 or 503 from the recall credentials (recall_credentials.h);
//   403 "Sliding archive requires a loopback client" for a sliding request from elsewhere;
//   400 with the text of extract_request_images for a sliding request the planner cannot take.
// Writes no log entry. A poisoned lock never refuses: each read falls back to "no" or 0.
StageResult<> check_intake_rules(ChatRequest& request);

}  // namespace vellumo::chat
