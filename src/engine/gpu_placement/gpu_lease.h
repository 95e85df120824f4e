#pragma once
// The GPU lease: the session-wide mark that an engine's sidecar holds the secondary GPU, so the
// decision provider stays off it. Only the mark's existence counts; nobody waits on it.
#include <memory>
#include <string>

#include "platform/files/named_lock.h"
#include "platform/process/process.h"

namespace vellumo::engine {

// The lease's name: a named mutex in the session namespace on Windows, a locked file in the
// private temporary folder on POSIX.
inline constexpr const char* kGpuLeaseName = "Local\\Vellumo.Decision.SM75";

// A held lease; dropping the last copy releases it unless a child was given it.
using GpuLease = std::shared_ptr<platform::NamedLock>;

enum class GpuLeaseState { acquired, busy, error };

struct GpuLeaseAttempt {
  GpuLeaseState state = GpuLeaseState::error;
  GpuLease lease;     // set when acquired
  std::string error;  // the system's text when `error`
};

// Creates the lease when nobody holds it (acquired), else busy, or the system's error. Never
// blocks; any thread.
GpuLeaseAttempt acquire_gpu_lease();

// How a probe finds the lease: nobody holds it, someone does, or the probe failed.
enum class GpuLeaseProbe { unreserved, reserved, unknown };

// Looks whether the lease is held, without taking it, so a launch trying the lease at the same
// moment never finds it busy because of the probe. For the decision provider's start and the
// decision status. Never blocks; any thread.
GpuLeaseProbe probe_gpu_lease();

// Makes `child` keep the lease for as long as it lives: the process `child` describes is given
// a handle of the lease (ProcessSpec::inherit). The caller drops its own copy once the child
// is spawned.
// REQUIRES: `lease` is held.
void share_gpu_lease_with_child(const GpuLease& lease, platform::ProcessSpec& child);

}  // namespace vellumo::engine
