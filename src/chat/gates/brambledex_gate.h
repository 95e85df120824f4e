#pragma once
// The readiness gates of the BrambleDex backend.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "chat/chat_request.h"
#include "chat/chat_stage.h"
#include "engines/brambledex_probe.h"

namespace vellumo::chat {

// For a request whose backend snapshot is "brambledex", in this order:
//   1. an endpoint kind other than "chat/completions": 400 "BrambleDex supports
//      chat/completions only" (before the runner is asked);
//   2. probe_brambledex_runtime; a failed probe: 503 "BrambleDex readiness check failed; see
//      Engine log.";
//   3. not ready: 503 {"error":{"code","message","phase","type":"vellumo_error"}} with the
//      runner's detail and phase, the code "RAM_PRESSURE" when the detail names RAM pressure,
//      else "MODEL_NOT_READY"; a ready runner's generation is kept in
//      request.runtime_generation, the model the request is prepared for;
//   4. an admission reason other than the RAM-recovery text or a "GPU_COOLING:" text: the
//      resource guard answer; a tolerated one is kept in request.guard_reason;
//   5. the model pin of an object body: an absent, blank, "brambledex-lab" or pinned-Qwen4
//      model becomes "brambledex-lab"; any other: 400 "BrambleDex serves the pinned Qwen4 35B
//      model only".
// Other backends pass untouched.
boost::asio::awaitable<StageResult<>> check_brambledex_readiness(ChatRequest& request);

// True when `status` says the runner is ready and carries the same admission reason as
// `remembered` (the tolerated reason kept at the readiness gate); both absent counts as the
// same. Pure.
bool same_guard_reason(const engines::BrambleDexRuntimeStatus& status,
                       const std::optional<std::string>& remembered);

}  // namespace vellumo::chat
