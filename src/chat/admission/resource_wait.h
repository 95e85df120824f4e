#pragma once
// The in-queue resource wait of BrambleDex requests: while the runner reports RAM pressure or
// GPU cooling, the request keeps its queue turn and sends nothing to the engine.
#include <boost/asio/awaitable.hpp>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"

namespace vellumo::chat {

// For a request whose backend snapshot is "brambledex" (every other request passes at once).
// From its granted turn it probes the runner every request.timing.resource_probe_interval;
// a probe is bounded by the wait's deadline, in_queue_resource_wait after the start, moved
// earlier to in_queue_cooling_wait after the start once GPU cooling is reported. Each round:
//   - the backend lost the snapshot's mode or API key, or a model load started: 503 "The model
//     changed during resource recovery; retry on the active model.";
//   - no probe answer by the deadline: the guard answer of a reason seen in this wait, else 503
//     "The model became unavailable while waiting; retry on the active model.";
//   - a failed probe, a runner that is not ready or runs another generation than the
//     request's: that 503 too;
//   - no admission reason: the wait ends (after a logged wait with the info entry
//     "resource_recovered"); the request goes on;
//   - the RAM-recovery reason or a GPU cooling reason: waited out until the deadline (then the
//     guard answer), logging "ram_recovery" / "gpu_cooling" once per change of reason; any
//     other reason: the guard answer at once.
// Probes and pauses are raced against the ticket's cancellation: operator_cancel_response().
boost::asio::awaitable<StageResult<>> wait_for_brambledex_resources(ChatRequest& request);

}  // namespace vellumo::chat
