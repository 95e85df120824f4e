#pragma once
// The continuity task ledger: where it keeps its files, and the supervisor task the setup hook
// starts.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>

#include "base/error.h"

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

// Background task for the whole run: resumes recoverable continuity tasks while the gateway is
// idle. Spawned once, detached, on the async run time; logs its own failures. Not built yet:
// ends at once.
boost::asio::awaitable<void> run_continuity_supervisor(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::agents
