#pragma once
// The BrambleDex runner's status, as the gateway asks for it.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// What the runner reports about itself.
struct BrambleDexRuntimeStatus {
  std::string phase;   // "ready", "loading", "recovering", "error", "stopped", ...
  std::string detail;  // human-readable detail
  // The runner's admission refusal, when it carries a guard code ("RAM_PRESSURE: ...",
  // "GPU_COOLING: ...").
  std::optional<std::string> admission_reason;
  bool ready = false;  // set exactly when the runner can serve (phase "ready")
};

// Asks the BrambleDex runner for its status. Error: the runner could not be asked.
// The runner is not managed yet, so it is never running: answers phase "stopped" with the
// detail "Click Load model to start BrambleDex.".
boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState& state);

}  // namespace vellumo::engines
