#pragma once
// The BrambleDex runner's status, as the gateway asks for it.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// What the runner reports about itself.
struct BrambleDexRuntimeStatus {
  std::string phase;   // "ready", "loading", "recovering", "stopped", ...
  bool ready = false;  // set exactly when the runner can serve (phase "ready")
};

// Asks the BrambleDex runner for its status. Error: the runner could not be asked.
// The runner is not managed yet: always answers "BrambleDex runtime is not available".
boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState& state);

}  // namespace vellumo::engines
