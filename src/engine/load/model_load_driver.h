#pragma once
// The load driver: one model load from its refusals to its final report, with the
// adaptive-prefill ladder in between. After a failure that points at prefill memory the load
// runs again with the next smaller measured profile (4096/1024, 2048/512, then the original
// plan). Every caller of the load goes through it: the window's Load model command, the
// gateway's lazy reload, the start-up auto-restore and the thermal failover.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/load/model_load.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Loads `request` (its prefill step is the driver's to set). First refuses, without a progress
// event or a log entry: "Config lock failed" when the backend configuration's lock is poisoned,
// "BrambleDex selected; use its managed Load model control." when BrambleDex is selected.
// Then awaits load_llama_server_model at prefill step 0 and, at most twice, a retry with skip
// reuse set and the next step, while: a profile was admitted on the failed attempt,
// classify_adaptive_prefill_failure holds for its text, `still_current()` holds (no unload or
// model change meanwhile), no model is loaded and no request is in flight. Each retry is
// preceded by its "adaptive_prefill" warning under the request's id. At the end it reports
// "runtime-progress" "Model ready" 100 with the success text, or "Model load failed" 100 with
// the failure text together with the error entry "model_load_failed" "Model load failed: <text>"
// (contextWindow = the requested context). Answers the last attempt's result. Without
// `still_current` a retry needs RuntimeState::load_epoch to still equal `request.load_epoch`.
// Runs on the async run time.
// REQUIRES: the caller holds the model-operation flag (load_busy) across the await and has
// read `request.load_epoch` just before the call; it does not hold the model-load gate.
boost::asio::awaitable<Result<std::string>> drive_model_load(
    std::shared_ptr<core::RuntimeState> state, ModelLoadRequest request,
    std::function<bool()> still_current = {});

}  // namespace vellumo::engine
