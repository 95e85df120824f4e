#include "platform/process/fd_posix.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vellumo::platform::posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

std::string error_text(int error) { return std::system_category().message(error); }

std::string errno_failure(const std::string& what) { return what + ": " + error_text(errno); }

std::unexpected<std::string> errno_reason() { return std::unexpected(error_text(errno)); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno_reason();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> close_checked(UniqueFd& fd) {
  if (::close(fd.release()) != 0 && errno != EINTR) {
    return errno_reason();
  }
  return {};
}

}  // namespace vellumo::platform::posix
