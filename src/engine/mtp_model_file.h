#pragma once
// Multi-token-prediction auxiliary GGUF files, which are sidecars and never main chat models.
#include <filesystem>

namespace vellumo::engine {

// True when the ASCII-lower-cased file name begins with "mtp-" or "mtp_", is longer than that
// prefix and ends with ".gguf", or when the file's parent folder is named "mtp" in any ASCII
// case. Pure (names only); any thread.
bool is_mtp_model_file(const std::filesystem::path& path);

}  // namespace vellumo::engine
