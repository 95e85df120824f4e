#pragma once
// The window commands of the runtime panel's GPU section. Each runs its work on the blocking
// pool (nvidia-smi, PowerShell and the settings file block), so the async run time and the
// window stay free; each is a coroutine for the async run time, and `state` outlives it.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/runtime_state.h"

namespace vellumo::gpu {

// get_hardware_info {}: the HardwareInfo of query_gpu_inventory(). Error: "Hardware detection
// failed: <what>" when the blocking task fails.
boost::asio::awaitable<core::CommandAnswer> get_hardware_info(core::RuntimeState& state,
                                                              nlohmann::json args);

// get_gpu_thermals {}: one fresh GpuTelemetry row per GPU (possibly none). Errors: those of
// query_gpu_telemetry(); "GPU thermal query failed: <what>" when the blocking task fails.
boost::asio::awaitable<core::CommandAnswer> get_gpu_thermals(core::RuntimeState& state,
                                                             nlohmann::json args);

// get_vgpu_status {}: the VirtualGpuStatus of vgpu_status(). Error: "GPU status task failed:
// <what>" when the blocking task fails.
boost::asio::awaitable<core::CommandAnswer> get_vgpu_status(core::RuntimeState& state,
                                                            nlohmann::json args);

// set_vgpu_config {config: VgpuConfig}: apply_vgpu_config() (validate, install, store), then
// the new VirtualGpuStatus. Errors: the argument refusal and the texts of apply_vgpu_config()
// (a validation failure changes nothing; after a store failure the new settings are in
// force); "GPU status task failed: <what>" when the blocking task fails. The work runs on the
// blocking pool, so the window's command thread never waits for nvidia-smi in mode "auto".
boost::asio::awaitable<core::CommandAnswer> set_vgpu_config(core::RuntimeState& state,
                                                            nlohmann::json args);

}  // namespace vellumo::gpu
