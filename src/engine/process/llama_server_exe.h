#pragma once
// Which llama-server program the engine host starts.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vellumo::engine {

// The engine program (engine_file_names().server), the first existing regular file of:
//   1. `configured_path` (llamaServerPath of the backend configuration) trimmed, when not empty;
//   2. VELLUMO_LLAMA_SERVER as set (not trimmed; unset, empty or not UTF-8 is skipped);
//   3. the runtime folder, searched four levels deep (find_file_recursive);
//   4. the "runtime-backup-*" folders beside the runtime folder, newest name first (names
//      compared descending), each searched four levels deep, a hit counting only with the
//      llama and ggml libraries beside it;
//   5. "runtime/<program>" and then "<program>" in the folder of the running executable;
//   6. the folders of PATH (never the current working folder).
// None when no step finds the program. Nothing is copied or installed. Blocking folder
// scans: run it on the blocking pool from async code.
std::optional<std::filesystem::path> resolve_llama_server_exe(std::string_view configured_path);

}  // namespace vellumo::engine
