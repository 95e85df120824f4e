/*
 * Takes an exclusive flock on a descriptor opened for this call alone and moves that descriptor
 * into the returned object, whose destruction closes it.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/files/file_lock.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

class FlockFileLock final : public FileLock {
 public:
  explicit FlockFileLock(posix::UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  posix::UniqueFd fd_;  // holds the lock until closed
};

}  // namespace

std::expected<std::unique_ptr<FileLock>, std::string> lock_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock past this object's end.
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(posix::errno_failure("Cannot lock " + path.string()));
  }
  int rc = 0;
  // A signal can interrupt the wait with EINTR; that is no refusal, so the wait starts again.
  do {
    rc = ::flock(fd.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return std::unexpected(posix::errno_failure("Cannot lock " + path.string()));
  }
  return std::make_unique<FlockFileLock>(std::move(fd));
}

}  // namespace vellumo::platform
