/*
 * Implements opening, closing, examining and reading on a POSIX descriptor. The descriptor is kept
 * in `handle_`, widened to NativeHandle and cast back to int for each system call.
 */
#include "platform/files/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(posix::errno_failure("Cannot open " + path.string()));
  }
  return ReadOnlyFile(fd);
}

void ReadOnlyFile::close() {
  // The member is reset before the descriptor is closed, so a second call does nothing and cannot
  // close a number the system has since given to another file.
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
  }
}

std::expected<bool, std::string> ReadOnlyFile::is_regular_file() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) {
    return std::unexpected(posix::errno_failure("Cannot read file attributes"));
  }
  return S_ISREG(info.st_mode);
}

std::expected<std::size_t, std::string> ReadOnlyFile::read(std::span<char> buffer) {
  for (;;) {
    // An empty buffer also gives 0, which a caller cannot tell from the end of the file. Only
    // EINTR, a signal before any byte arrived, repeats the call.
    const ssize_t count = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return std::unexpected(posix::errno_failure("Cannot read file"));
    }
  }
}

}  // namespace vellumo::platform
