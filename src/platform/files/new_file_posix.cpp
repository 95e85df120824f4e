/*
 * Runs create, write, fsync and close in that order and reports the first step that fails. Early
 * returns leave the closing to UniqueFd.
 */
#include "platform/files/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

std::expected<void, NewFileError> create_new_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  // O_EXCL makes the existence check and the creation one step, and refuses even a dangling link
  // at that name.
  posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    const int error = errno;
    return std::unexpected(
        NewFileError{NewFileStep::create, error == EEXIST, posix::error_text(error)});
  }
  if (auto written = posix::write_all(fd.get(), bytes); !written) {
    return std::unexpected(NewFileError{NewFileStep::write, false, written.error()});
  }
  if (::fsync(fd.get()) != 0) {
    return std::unexpected(NewFileError{NewFileStep::sync, false, posix::error_text(errno)});
  }
  // Closing can still report a write error, so its result is checked and counted as a failed sync.
  if (auto closed = posix::close_checked(fd); !closed) {
    return std::unexpected(NewFileError{NewFileStep::sync, false, closed.error()});
  }
  return {};
}

}  // namespace vellumo::platform
