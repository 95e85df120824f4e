#pragma once
// VirtualGpuStatus, the answer of get_vgpu_status, and the records inside it: the active
// placement (GpuProfile), the thermal monitor's ThermalState and the benchmark summaries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gpu/benchmark_summary.h"
#include "core/records/gpu_profile.h"
#include "core/records/thermal_state.h"
#include "core/records/vgpu_config.h"

namespace vellumo::gpu {

// JSON keys in this order: "config", "active", "thermal", "benchmarks", "autoChoice",
// "pendingReload", "activeRequests".
struct VirtualGpuStatus {
  gpu::VgpuConfig config;
  std::optional<gpu::GpuProfile> active;  // null while no placement is active
  gpu::ThermalState thermal;
  std::vector<gpu::BenchmarkSummary> benchmarks;  // one per profile
  std::string auto_choice;                        // "autoChoice"
  bool pending_reload = false;                    // "pendingReload"
  std::uint64_t active_requests = 0;              // "activeRequests"
};

// The whole answer, keys in declared order.
nlohmann::ordered_json virtual_gpu_status_json(const VirtualGpuStatus& status);

// {"profile","uuids","deviceNames","tensorSplit","fitTargets","description"}; absent texts
// are null.
nlohmann::ordered_json gpu_profile_json(const gpu::GpuProfile& profile);

// The fifteen serialised members of ThermalState in declared order; absent values are null,
// a slope that is not finite is null. The monitor's private members are not written.
nlohmann::ordered_json thermal_state_json(const gpu::ThermalState& thermal);

// {"profile","samples","promptTps","generationTps","ttftMs"}; rates that are not finite and
// an absent "ttftMs" are null.
nlohmann::ordered_json benchmark_summary_json(const gpu::BenchmarkSummary& summary);

}  // namespace vellumo::gpu
