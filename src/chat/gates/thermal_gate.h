#pragma once
// The thermal admission gate of the local GPU.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// For a managed-engine request while a model is loaded, unless the model runs on CPU + RAM or
// thermal protection is off with cooling verified: refuses 503 with Retry-After "30" while the
// P100's cooling is unverified (logged every time) or the tier is critical (logged at most
// once a minute); in the soft tier pauses request.timing.soft_tier_pause (logged at most once
// a minute) and continues; "normal" and "throttle" continue at once.
boost::asio::awaitable<StageResult<>> run_thermal_gate(ChatRequest& request);

}  // namespace vellumo::chat
