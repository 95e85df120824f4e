/*
 * Takes, probes and hands on one platform lock under a single fixed name, translating the
 * platform's results into lease states.
 */
#include "engine/gpu_placement/gpu_lease.h"

namespace vellumo::engine {

GpuLeaseAttempt acquire_gpu_lease() {
  auto lock = platform::try_acquire_named_lock(kGpuLeaseName);
  if (lock) {
    return {.state = GpuLeaseState::acquired, .lease = GpuLease(std::move(*lock))};
  }
  // Busy is an ordinary outcome and carries no text; other failures keep the system's message.
  if (lock.error().kind == platform::NamedLockError::busy) {
    return {.state = GpuLeaseState::busy};
  }
  return {.state = GpuLeaseState::error, .error = std::move(lock.error().message)};
}

GpuLeaseProbe probe_gpu_lease() {
  const auto probe = platform::probe_named_lock(kGpuLeaseName);
  if (!probe) {
    return GpuLeaseProbe::unknown;
  }
  return *probe == platform::NamedLockProbe::held ? GpuLeaseProbe::reserved
                                                  : GpuLeaseProbe::unreserved;
}

void share_gpu_lease_with_child(const GpuLease& lease, platform::ProcessSpec& child) {
  // Must run before the spawn that reads this spec, and dereferences `lease`.
  child.inherit.push_back(lease->inheritable_handle());
}

}  // namespace vellumo::engine
