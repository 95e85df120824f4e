#pragma once
// Where the managed llama-server writes its combined output.
#include <filesystem>

namespace vellumo::engine {

// "vellumo-llama-server-<pid>.log" in the system temporary folder (%TEMP% when set), <pid>
// being this application's decimal process id, not the engine's: one log per application run,
// recreated by every engine launch. Cannot fail; any thread.
std::filesystem::path engine_log_path();

}  // namespace vellumo::engine
