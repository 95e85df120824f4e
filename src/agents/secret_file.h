#pragma once
// Reading the small secret files that an outside enrollment step writes (harness keys, the
// OpenCode recall seed). The program only reads them and never repeats their bytes anywhere.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::agents {

enum class SecretFileError {
  cannot_open,  // missing, no access, or not openable for any other reason
  read_failed,  // opened, but reading failed (e.g. the path is a folder)
};

// At most `max_bytes` bytes from the start of the file at `path`: the whole file when it is
// shorter. A caller that expects N bytes passes N + 1, so a longer file is seen to be too long
// without reading it whole. The file is closed before returning. Any thread.
std::expected<std::string, SecretFileError> read_secret_file_prefix(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vellumo::agents
