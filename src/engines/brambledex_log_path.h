#pragma once
// Where the BrambleDex runner's log lives: the launch gives it to the runner as its standard
// output and error, and the status readers and the engine-log views read it back.
#include <filesystem>

#include "base/error.h"

namespace vellumo::engines {

// %LOCALAPPDATA%\Vellumo\brambledex-managed.log. Error: "Local app directory unavailable" when
// there is no data folder. Any thread.
Result<std::filesystem::path> brambledex_log_path();

}  // namespace vellumo::engines
