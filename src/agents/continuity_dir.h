#pragma once
// Where the continuity task ledger keeps its files.
#include <filesystem>

#include "base/error.h"

namespace vellumo::agents {

// The store folder: "<base>/Vellumo/agent-continuity", where base is the local data folder
// (platform::local_app_data_dir()), else XDG_DATA_HOME when set, else "vellumo-user" inside
// the user's private temporary folder.
// An empty variable counts as unset, so the ledger never lands relative to the working folder.
// The folder is not created here; the store creates it (0700) on its first save. Fails only
// when the private temporary folder cannot be made safe.
Result<std::filesystem::path> continuity_data_dir();

}  // namespace vellumo::agents
