#pragma once
// The credentials of the recall sliding modes: which conversation a request may recall, and
// who vouches for it. A request whose mode asks for recall but cannot show its credential is
// refused here, before it reaches the backend gates.
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"
#include "chat/intake/sliding_mode.h"

namespace vellumo::chat {

// The disk_recall_key_digest of `key`; none when there is no key or the digest rejects it.
// Pure.
std::optional<std::string> disk_recall_digest_of(std::optional<std::string_view> key);

// Whether a "harness-recall" request from a loopback peer (without images, or for an engine
// that reads them) names the model the managed engine has loaded: a model id that passes
// validate_model_id, other than the pinned local Qwen4 file. False for every other request.
// REQUIRES: request.peer_loopback, request.image_input and request.vision_capable are set.
bool is_verified_local_model(const ChatRequest& request, std::optional<SlidingMode> mode);

// For a sliding request that named its `mode` (automatic sliding carries no credential), takes
// the mode's credential into request.recall_key (and a harness's verified output intent into
// request.output_intent) or refuses the request:
//   - "disk-recall": the x-vellumo-recall-key header must pass disk_recall_key_digest (400);
//   - "opencode-recall": a loopback peer on the pinned Qwen4 model (403), one conversation
//     identity (400), and the recall scope that derive_opencode_recall_scope gives (its error
//     403);
//   - "harness-recall": a loopback peer on a verified or the pinned model, a complete harness
//     identity (400) whose proof holds (403), and a complete output intent when one is sent
//     (400, proof 403); a model that is neither is refused 503, 415 or 403 by the engine's
//     state;
//   - the other modes carry no credential.
// REQUIRES: the request facts of the steps before (loopback, images, vision capable, verified
// local model, sliding active) are set. Reads the harness key files and the OpenCode seed.
StageResult<> check_recall_credentials(ChatRequest& request, std::optional<SlidingMode> mode);

}  // namespace vellumo::chat
