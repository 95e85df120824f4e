#pragma once
// The warning that the client asked for another model than the one the managed engine serves.
// The request goes on either way; the answer comes from the loaded model.
#include "chat/chat_request.h"

namespace vellumo::chat {

// Compares request.model with the file name of the last launch request's model
// (same_model_identity; no launch request, or a poisoned lock, is no mismatch). A mismatch is
// logged (warning, "model_mismatch", with the request model) as "Client requested <model> but
// the engine is serving <name>; the reply comes from <name>. Load <model> in Vellumo if that is
// not what you want." only when that text differs from RuntimeState::model_notice, which then
// holds it; no mismatch clears the notice. So a run of identical mismatched requests warns once.
// Two requests racing on a new mismatch may both warn. A poisoned notice lock: nothing.
// REQUIRES: a managed-engine mode (the caller checks).
void note_model_mismatch(const ChatRequest& request);

}  // namespace vellumo::chat
