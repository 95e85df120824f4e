#pragma once
// An exclusive lock on a file, shared between processes: whoever holds the lock of a folder's
// lock file has the right to read and write that folder's files. POSIX: flock on the open file.
// Windows: the file opened with no sharing, so a second opener waits until the first closes.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vellumo::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;  // releases the lock
};

// Waits until this handle holds the exclusive lock of `path`, creating the file (0600 on POSIX)
// when missing; a link at `path` is not followed. Locks of one process are not reentrant: a
// second lock_file of the same path from the same process waits like any other.
// Error: "Cannot lock <path>: <reason>". Blocking; any thread.
std::expected<std::unique_ptr<FileLock>, std::string> lock_file(const std::filesystem::path& path);

}  // namespace vellumo::platform
