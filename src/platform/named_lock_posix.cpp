// Named locks on POSIX: flock on "<name>.lock" in the private temporary folder. The lock
// belongs to the open file, so it lasts while any process keeps a descriptor of it open
// (this one, or a child that inherited the descriptor).
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_posix.h"
#include "platform/known_folders.h"
#include "platform/named_lock.h"

namespace vellumo::platform {

namespace {

class FlockLock final : public NamedLock {
 public:
  explicit FlockLock(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  NativeHandle inheritable_handle() const override { return fd_.get(); }

 private:
  posix::UniqueFd fd_;   // holds the lock until closed
};

bool allowed_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// "<name>.lock" without the Windows namespace prefix; none for a name unfit for a file name.
std::optional<std::string> lock_file_name(std::string_view name) {
  constexpr std::string_view windows_prefix = "Local\\";
  if (name.starts_with(windows_prefix)) {
    name.remove_prefix(windows_prefix.size());
  }
  if (name.empty() || !std::ranges::all_of(name, allowed_in_name)) {
    return std::nullopt;
  }
  return std::string(name) + ".lock";
}

NamedLockFailure failed(std::string message) {
  return NamedLockFailure{.kind = NamedLockError::failed, .message = std::move(message)};
}

}  // namespace

std::expected<std::unique_ptr<NamedLock>, NamedLockFailure> try_acquire_named_lock(
    const std::string& name) {
  const auto file_name = lock_file_name(name);
  if (!file_name) {
    return std::unexpected(failed("Invalid lock name: " + name));
  }
  auto folder = private_temp_dir();
  if (!folder) {
    return std::unexpected(failed(folder.error()));
  }
  const auto path = *folder / *file_name;
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(failed(posix::errno_failure("Cannot open " + path.string())));
  }
  int rc = 0;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) {
    return std::unexpected(NamedLockFailure{.kind = NamedLockError::busy,
                                            .message = "Lock " + name + " is held by another process"});
  }
  if (rc != 0) {
    return std::unexpected(failed(posix::errno_failure("Cannot lock " + path.string())));
  }
  return std::make_unique<FlockLock>(std::move(fd));
}

}  // namespace vellumo::platform
