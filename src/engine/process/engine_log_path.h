#pragma once
// Where the managed llama-server writes its combined output.
#include <filesystem>

#include "base/error.h"

namespace vellumo::engine {

// "vellumo-llama-server-<pid>.log" in this user's private temporary folder
// (platform::private_temp_dir: inside TEMP when set, mode 0700 and owner-checked on POSIX),
// <pid> being this application's decimal process id, not the engine's: one log per
// application run, recreated by every engine launch. Error: the private folder's text when it
// cannot be made safe. Any thread.
Result<std::filesystem::path> engine_log_path();

}  // namespace vellumo::engine
