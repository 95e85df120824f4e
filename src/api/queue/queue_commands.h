#pragma once
// Window commands of the request queue.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/runtime_state.h"

namespace vellumo::api {

// cancel_active_inference {requestId: text}: cancels the running request with that id
// (RequestQueue::cancel_active) and answers null. Errors: the argument refusal, and "Request
// no longer active or already draining" when no running request that could still be
// cancelled has the id.
core::CommandAnswer cancel_active_inference(core::RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::api
