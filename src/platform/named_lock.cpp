// The probe of a named lock, the same on every operating system.
#include "platform/named_lock.h"

namespace vellumo::platform {

bool named_lock_is_busy(const std::string& name) {
  auto lock = try_acquire_named_lock(name);
  return !lock && lock.error().kind == NamedLockError::busy;
}

}  // namespace vellumo::platform
