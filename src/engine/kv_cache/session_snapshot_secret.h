#pragma once
// .session-cache-secret: the 32 random bytes, made once per installation in the slots
// folder, that key the session snapshot keys. Never logged, never sent anywhere.
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::engine {

// The secret of `directory` (created with its parents, mode 0700 on POSIX): the existing
// file's bytes when anything has the name, else 32 new bytes from the system's secure
// generator written as a new file (0600 on POSIX, flushed to disk); a file that appeared
// meanwhile is read instead. None when the folder cannot be made, the file cannot be created,
// written or flushed, or an existing entry is not a valid secret; an invalid secret is never
// replaced, so the keys stay off until it is removed. Blocking file work; any thread.
std::optional<std::string> load_or_create_session_secret(const std::filesystem::path& directory);

// The secret at `path`: examined without following links, a regular file of exactly 32 bytes
// that reads as 32 bytes; otherwise none. Blocking file read; any thread.
std::optional<std::string> read_session_secret(const std::filesystem::path& path);

}  // namespace vellumo::engine
