#pragma once
// The llama-server command line of a load: the ordered argument list and the environment
// values the engine gets on top of the application's environment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/gpu_profile.h"
#include "core/records/runtime_plan.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "platform/process/process.h"

namespace vellumo::engine {

// Two CUDA device identifiers: the primary GPU first, the secondary one second.
using DevicePick = std::pair<std::string, std::string>;

// What the load has settled before the launch.
struct EngineLaunchInputs {
  std::filesystem::path executable;  // the resolved llama-server
  std::filesystem::path model_path;
  std::string model_name;  // the model file record's name (the --alias)
  std::uint16_t port = 0;
  std::uint32_t context = 0;        // per slot
  std::uint32_t total_context = 0;  // context × slots
  std::uint32_t requested_slots = 1;
  std::filesystem::path draft_model_path;
  std::uint32_t draft_tokens = 0;
  bool flash_attention = false;
  std::optional<std::filesystem::path> vision_projector;
  bool cpu_ram = false;  // the load's GPU profile is "cpu-ram"
  std::optional<gpu::GpuProfile> launch_profile;
  std::optional<DevicePick> draft_device;
  GpuLease gpu_lease;  // held with draft_device; the engine process inherits it
  std::optional<DevicePick> projector_device;
  bool pinned = false;
  bool qwen36 = false;
  bool nemotron_split = false;
  bool nemotron_eager = false;
  RuntimePlan plan;
  // Optional trailing groups the launch settles with the file system (the disk-cache pilot's
  // flags, "--slot-save-path <dir>"); appended in this order before the speculative group.
  std::vector<std::string> disk_cache_args;
  std::optional<std::filesystem::path> slot_save_dir;
};

// The command: program, arguments in the engine's order and the environment values. Streams
// are left to the caller. Pure; any thread.
platform::ProcessSpec build_engine_command(const EngineLaunchInputs& inputs);

}  // namespace vellumo::engine
