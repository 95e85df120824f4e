// Named locks on POSIX: an open-file-description lock on "<name>.lock" in the private temporary
// folder. The lock belongs to the open file description, so it lasts while any process keeps a
// descriptor of it open (this one, or a child that inherited the descriptor), and a probe can
// ask about it (F_OFD_GETLK) without taking it.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/known_folders.h"
#include "platform/files/named_lock.h"
#include "platform/process/fd_posix.h"

namespace vellumo::platform {

namespace {

class FileLock final : public NamedLock {
 public:
  explicit FileLock(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  NativeHandle inheritable_handle() const override { return fd_.get(); }

 private:
  posix::UniqueFd fd_;  // holds the lock until its last descriptor is closed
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

std::expected<std::filesystem::path, std::string> lock_path(const std::string& name) {
  const auto file_name = lock_file_name(name);
  if (!file_name) {
    return std::unexpected("Invalid lock name: " + name);
  }
  auto folder = private_temp_dir();
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return *folder / *file_name;
}

// A write lock over the whole file.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

NamedLockFailure failed(std::string message) {
  return NamedLockFailure{.kind = NamedLockError::failed, .message = std::move(message)};
}

}  // namespace

std::expected<std::unique_ptr<NamedLock>, NamedLockFailure> try_acquire_named_lock(
    const std::string& name) {
  const auto path = lock_path(name);
  if (!path) {
    return std::unexpected(failed(path.error()));
  }
  posix::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(failed(posix::errno_failure("Cannot open " + path->string())));
  }
  auto lock = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return std::unexpected(NamedLockFailure{
          .kind = NamedLockError::busy, .message = "Lock " + name + " is held by another process"});
    }
    return std::unexpected(failed(posix::errno_failure("Cannot lock " + path->string())));
  }
  return std::make_unique<FileLock>(std::move(fd));
}

std::expected<NamedLockProbe, std::string> probe_named_lock(const std::string& name) {
  const auto path = lock_path(name);
  if (!path) {
    return std::unexpected(path.error());
  }
  posix::UniqueFd fd(::open(path->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return NamedLockProbe::free;
    }
    return std::unexpected(posix::errno_failure("Cannot open " + path->string()));
  }
  auto lock = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) != 0) {
    return std::unexpected(posix::errno_failure("Cannot probe " + path->string()));
  }
  return lock.l_type == F_UNLCK ? NamedLockProbe::free : NamedLockProbe::held;
}

}  // namespace vellumo::platform
