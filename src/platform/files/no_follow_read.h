#pragma once
// Reading a whole file of a private store without following a link planted in its place.
#include <expected>
#include <filesystem>
#include <string>

namespace vellumo::platform {

enum class FileReadError {
  missing,  // nothing has that name
  failed,   // a link, not a regular file, or unreadable
};

struct FileReadFailure {
  FileReadError kind = FileReadError::failed;
  std::string reason;  // "Cannot read <path>: <the operating system's reason>"
};

// The whole content of the regular file at `path`. A symbolic link (POSIX) or reparse point
// (Windows) at `path` is refused, never followed. Blocking; any thread.
std::expected<std::string, FileReadFailure> read_file_no_follow(const std::filesystem::path& path);

}  // namespace vellumo::platform
