#pragma once
// The window command start_brambledex_runtime: launches the BrambleDex runner (a Python child
// the application owns), hands it the two credentials of this launch and waits until it
// reports a verified ready model.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// `args`: "slotLimit" (optional, 1 to 4, default 4) and "powerLimitW" (optional, 1 to 1000
// watts; absent passes "min"). Refused without events: "Invalid P100 power limit", "Select 1 to
// 4 active slots". Every later failure emits "runtime-progress" "Model load failed" 100 and
// logs "model_load_failed" with its text: "Select BrambleDex first", require_runtime_idle's
// text, "Wait for the model load to finish.", "Another model operation is in progress", a
// probe error, "BrambleDex internal port 51436 is occupied", the installation's and the model
// selection's texts, "Maintenance credential collision", "Cannot preserve previous engine log:
// ...", the three lock texts, "BrambleDex already starting", "Load cancelled", "Cannot start
// BrambleDex: ...", "Native active slot limit did not match the selected value", the runner's
// own error detail. A failure after the launch stops the runner (stop_runtime_process).
//
// A runner that the probe finds ready already answers "BrambleDex is already ready". Otherwise
// the runner is started with its input a pipe kept open for its life and its output in the
// rotated brambledex-managed.log, and probed every `timing.brambledex_ready_poll` (a progress
// event "BrambleDex starting" per cycle) until it is ready with the requested active slot
// limit, reports "error" or "stopped", or `timing.brambledex_ready_deadline` has passed. It is
// asked with the credential only while the listener on 127.0.0.1:51436 belongs to its process
// group; another owner stops it and fails the start as occupied. The ready detail is the answer.
//
// The model-operation flag is held from the claim to the end. No lock is held across an await;
// file work, the stop and the listener check run on the blocking pool. Runs on the async run
// time.
boost::asio::awaitable<core::CommandAnswer> start_brambledex_runtime(core::RuntimeState& state,
                                                                     nlohmann::json args,
                                                                     Timing timing);

}  // namespace vellumo::engines
