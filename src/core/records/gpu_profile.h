#pragma once
// The set of GPUs that one engine launch uses.
#include <optional>
#include <string>
#include <vector>

namespace vellumo::gpu {

// The GPU launch profile. The running engine's profile lives in RuntimeState behind its own
// read-write lock ("Virtual GPU active lock failed"). JSON keys are noted, in this order; an
// absent optional is null.
struct GpuProfile {
  std::string profile;                     // "profile": "single", "hybrid", "gtx-ram" or "cpu-ram"
  std::vector<std::string> uuids;          // "uuids": GPU UUIDs to expose, primary first
  std::vector<std::string> device_names;   // "deviceNames": display names in the same order
  std::optional<std::string> tensor_split; // "tensorSplit"
  std::optional<std::string> fit_targets;  // "fitTargets": VRAM margins in MiB per device
  std::string description;                 // "description": one line for the window

  bool operator==(const GpuProfile&) const = default;
};

}  // namespace vellumo::gpu
