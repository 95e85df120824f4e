// The probe of a named lock, the same on every operating system.
#include "platform/files/named_lock.h"

namespace vellumo::platform {

bool named_lock_is_busy(const std::string& name) {
  const auto probe = probe_named_lock(name);
  return probe && *probe == NamedLockProbe::held;
}

}  // namespace vellumo::platform
