/*
 * Turns a status record into JSON, with virtual_gpu_status_json building the outer object and
 * handing the nested records to the other functions here and to vgpu_config_to_json. ordered_json
 * keeps keys in insertion order, so the order of the assignments is the order of the output, and
 * moving a line changes the text. Values that may be missing are written as null, which keeps
 * their keys present.
 */
#include "gpu/vgpu_status_json.h"

#include "base/record_json.h"
#include "gpu/vgpu_settings_file.h"

namespace vellumo::gpu {

nlohmann::ordered_json virtual_gpu_status_json(const VirtualGpuStatus& status) {
  nlohmann::ordered_json json;
  json["config"] = gpu::vgpu_config_to_json(status.config);
  json["active"] = status.active ? gpu_profile_json(*status.active) : nullptr;
  json["thermal"] = thermal_state_json(status.thermal);
  json["benchmarks"] = json_array_of(status.benchmarks, benchmark_summary_json);
  json["autoChoice"] = status.auto_choice;
  json["pendingReload"] = status.pending_reload;
  json["activeRequests"] = status.active_requests;
  return json;
}

nlohmann::ordered_json gpu_profile_json(const gpu::GpuProfile& profile) {
  nlohmann::ordered_json json;
  json["profile"] = profile.profile;
  json["uuids"] = profile.uuids;
  json["deviceNames"] = profile.device_names;
  json["tensorSplit"] = nullable_json(profile.tensor_split);
  json["fitTargets"] = nullable_json(profile.fit_targets);
  json["description"] = profile.description;
  return json;
}

nlohmann::ordered_json thermal_state_json(const gpu::ThermalState& thermal) {
  nlohmann::ordered_json json;
  // Null keeps a missing reading apart from a real 0 degrees.
  json["temperatureC"] = nullable_json(thermal.temperature_c);
  json["gpuName"] = thermal.gpu_name;
  json["sampledAtMs"] = thermal.sampled_at_ms;
  json["throttled"] = thermal.throttled;
  json["admissionBlocked"] = thermal.admission_blocked;
  json["coolSinceMs"] = nullable_json(thermal.cool_since_ms);
  json["sensorAvailable"] = thermal.sensor_available;
  json["tier"] = gpu::thermal_tier_name(thermal.tier);
  json["idleFloorC"] = nullable_json(thermal.idle_floor_c);
  // JSON has no notation for NaN or infinity, so the slope goes through finite_json, which gives
  // null for them.
  json["slopeCPerMin"] = finite_json(thermal.slope_c_per_min);
  json["secondsToWall"] = nullable_json(thermal.seconds_to_wall);
  json["coolSplitActive"] = thermal.cool_split_active;
  json["coolingUnverified"] = thermal.cooling_unverified;
  json["criticalC"] = thermal.critical_c;
  json["coolStreakMs"] = thermal.cool_streak_ms;
  return json;
}

nlohmann::ordered_json benchmark_summary_json(const gpu::BenchmarkSummary& summary) {
  nlohmann::ordered_json json;
  json["profile"] = summary.profile;
  json["samples"] = summary.samples;
  // A rate of 42.5 stays a number, while an infinite one becomes null without dropping the key.
  json["promptTps"] = finite_json(summary.prompt_tps);
  json["generationTps"] = finite_json(summary.generation_tps);
  json["ttftMs"] = nullable_json(summary.ttft_ms);
  return json;
}

}  // namespace vellumo::gpu
