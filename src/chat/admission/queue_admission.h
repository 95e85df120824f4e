#pragma once
// Admission of a chat request into the request queue.
#include <string>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// The address of the outside memory service: VELLUMO_MEMORY_SOURCE_IP when set, else the
// installation's default.
std::string memory_source_address();

// For the managed-engine modes and BrambleDex (every other mode passes without a ticket):
// admits the request with the active engine's slot count, its peer address (or
// "internal:<request id>") as source, its workload hint and its client harness, and keeps the
// permit and slot count in the request. Refusals: queue full 429 (warning "queue_rejected")
// and per-source limit 429 (warning "queue_rejected_source"), both with Retry-After the
// queue's service estimate; paused 503 with Retry-After "10"; predicted wait 429 (warning
// "queue_rejected", statusCode 429) with Retry-After "60". An admitted request that must wait
// (every slot busy, or a position of 2 or more) logs the "queued" line.
StageResult<> admit_to_queue(ChatRequest& request);

}  // namespace vellumo::chat
