#pragma once
// Whether the local engine a managed agent request was planned for is still the one serving,
// and whether a request's model is the one the managed local engine has loaded.
#include <string_view>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"
#include "core/runtime_state.h"

namespace vellumo::chat {

// True when the local engine still has the request's model loaded (local_model_matches), no
// model load runs and the context window is still the one captured for the request (a
// poisoned lock reads as 0).
bool local_model_unchanged(const ChatRequest& request);

// For the managed agent requests on a local engine mode ("local", "tandrel2"), after context
// planning: 503 "Local model changed during context planning; retry on the active model."
// unless local_model_unchanged(). BrambleDex requests are checked against their runner before
// generation instead; other requests pass.
StageResult<> check_local_model_after_planning(const ChatRequest& request);

// True only when the configured mode is "local" or "tandrel2", the configured base URL is the
// managed engine's on the engine port of `state` (is_managed_engine_base), and the file name
// of the loaded model is the same model as `model` (engine::same_model_identity). False when
// no model is loaded or a lock involved (backend configuration, engine port, loaded model) is
// poisoned. Takes those read locks one after another; any thread.
bool local_model_matches(const core::RuntimeState& state, std::string_view model);

}  // namespace vellumo::chat
