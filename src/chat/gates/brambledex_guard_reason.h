#pragma once
// Whether the BrambleDex runner still reports the admission reason a request was let in with.
#include <optional>
#include <string>

#include "engines/brambledex_probe.h"

namespace vellumo::gateway {

// True when `status` says the runner is ready and carries the same admission reason as
// `remembered` (the tolerated reason kept at the readiness gate); both absent counts as the
// same. Pure.
bool same_guard_reason(const engines::BrambleDexRuntimeStatus& status,
                       const std::optional<std::string>& remembered);

}  // namespace vellumo::gateway
