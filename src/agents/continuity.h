#pragma once
// The continuity task ledger: where it keeps its files, and the supervisor task the setup hook
// starts.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::agents {

// The store folder: "<base>/Vellumo/agent-continuity", where base is the local data folder
// (platform::local_app_data_dir()), else XDG_DATA_HOME when set, else "vellumo-user" inside
// the user's private temporary folder.
// An empty variable counts as unset, so the ledger never lands relative to the working folder.
// The folder is not created here; the store creates it (0700) on its first save. Fails only
// when the private temporary folder cannot be made safe.
Result<std::filesystem::path> continuity_data_dir();

// Background task for the whole run: first prunes stale resume query files, then every
// timing.continuity_supervisor_tick, while supervisor.json enables it, a model is loaded and the
// gateway is idle (no request queued, admitted or in progress), reserves the oldest task that
// may be resumed and runs one Hermes resume of it on the blocking pool, waiting for it to end
// before the next tick. One resume at a time; nothing is checked while one runs. Reports its
// failures on standard error ("Continuity supervisor ..."). Spawned once, detached, on the
// async run time; never ends. A state without a continuity store ends it at once.
boost::asio::awaitable<void> run_continuity_supervisor(std::shared_ptr<core::RuntimeState> state,
                                                       Timing timing = {});

}  // namespace vellumo::agents
