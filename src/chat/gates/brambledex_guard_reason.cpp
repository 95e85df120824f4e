/*
 * Compares a fresh runner status with a remembered admission reason; a runner that is not ready
 * never matches, even when the reasons agree.
 */
#include "chat/gates/brambledex_guard_reason.h"

namespace vellumo::gateway {

bool same_guard_reason(const engines::BrambleDexRuntimeStatus& status,
                       const std::optional<std::string>& remembered) {
  return status.ready && status.admission_reason == remembered;
}

}  // namespace vellumo::gateway
