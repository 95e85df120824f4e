#pragma once
// A lock shared between processes by name, held for as long as the holder or any child that
// inherited its handle lives. Windows: a named mutex (CreateMutexW; busy when the name already
// exists). POSIX: an open-file-description lock (F_OFD_SETLK) on "<name>.lock" in the private
// temporary folder.
#include <expected>
#include <memory>
#include <string>

#include "platform/process/process.h"

namespace vellumo::platform {

class NamedLock {
 public:
  virtual ~NamedLock() = default;
  // The handle to pass in ProcessSpec::inherit so that a child keeps the lock alive.
  virtual NativeHandle inheritable_handle() const = 0;
};

enum class NamedLockError { busy, failed };

struct NamedLockFailure {
  NamedLockError kind;
  std::string message;  // the operating system's reason for `failed`
};

// Takes the lock named `name` (letters, digits, '.', '_', '-' and '\'; the Windows namespace
// prefix "Local\" is kept on Windows and dropped from the POSIX file name). Busy when any
// process holds it. Releasing happens when the returned object is destroyed and no child
// that inherited the handle is still alive.
std::expected<std::unique_ptr<NamedLock>, NamedLockFailure> try_acquire_named_lock(
    const std::string& name);

// Whether some holder has the lock now, found by looking only: the probe never takes the lock,
// so a try_acquire_named_lock at the same moment is never refused because of it. Windows:
// OpenMutexW (the name missing means free). POSIX: F_OFD_GETLK on the lock file (no file means
// free). Error: the operating system's reason, or an invalid name.
enum class NamedLockProbe { free, held };
std::expected<NamedLockProbe, std::string> probe_named_lock(const std::string& name);

// Whether the probe finds the lock held (a failed probe counts as not held).
bool named_lock_is_busy(const std::string& name);

}  // namespace vellumo::platform
