/*
 * Reads a whole file into a string without following a symbolic link in the last part of the path.
 * The file is opened once, and both the type check and the reading go through that descriptor, so
 * they concern the same object even if the name is given to another file meanwhile. Failures carry
 * a kind that tells a missing file from every other one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/no_follow_read.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

std::unexpected<FileReadFailure> failure(FileReadError kind, const std::filesystem::path& path) {
  return std::unexpected(FileReadFailure{
      .kind = kind, .reason = posix::errno_failure("Cannot read " + path.string())});
}

}  // namespace

std::expected<std::string, FileReadFailure> read_file_no_follow(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted in the folder must not hang the reader.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // ENOENT also arises when a parent folder is missing. With O_NOFOLLOW a link as the last part
    // makes the open fail, which counts as `failed`, not `missing`.
    return failure(errno == ENOENT ? FileReadError::missing : FileReadError::failed, path);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return failure(FileReadError::failed, path);
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(FileReadFailure{
        .kind = FileReadError::failed, .reason = "Cannot read " + path.string() + ": not a file"});
  }
  std::string bytes;
  // The size only saves reallocations; the loop reads until read() gives 0, so a file that grew or
  // shrank since fstat is still taken up to its current end.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return failure(FileReadError::failed, path);
    }
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vellumo::platform
