/*
 * Turns one try at the named GPU lock into acquired, busy or error, and lets a child inherit the
 * lock's handle.
 */
#include "engine/gpu_lease.h"

namespace vellumo::engine {

GpuLeaseAttempt acquire_gpu_lease() {
  auto lock = platform::try_acquire_named_lock(kGpuLeaseName);
  if (lock) {
    return {.state = GpuLeaseState::acquired, .lease = GpuLease(std::move(*lock))};
  }
  if (lock.error().kind == platform::NamedLockError::busy) {
    return {.state = GpuLeaseState::busy};
  }
  return {.state = GpuLeaseState::error, .error = std::move(lock.error().message)};
}

// Call before the child starts, with a lease that holds a lock.
void share_gpu_lease_with_child(const GpuLease& lease, platform::ProcessSpec& child) {
  child.inherit.push_back(lease->inheritable_handle());
}

}  // namespace vellumo::engine
