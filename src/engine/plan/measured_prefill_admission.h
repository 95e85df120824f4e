#pragma once
// The admission of a measured adaptive-prefill profile into a load's plan: larger prefill
// batches, only on the one measured machine, model file and engine build.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/plan/launch_plan_assembly.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// What check_measured_checkpoint_profile compares besides the GPU row.
struct MeasuredCheckpointInputs {
  std::uint64_t free_vram_bytes = 0;         // of the launch profile's selected GPU
  bool cooling_verified = false;             // p100CoolingVerified
  std::uint64_t ram_available_fallback = 0;  // when the memory query fails
  std::uint32_t context = 0;
  std::uint64_t threads = 0;
  std::uint32_t parallel_slots = 0;
  std::uint64_t model_bytes = 0;
  std::uint64_t vram_reserve_mib = 0;
  std::uint64_t checkpoint_bytes = 0;  // the measured checkpoint's length
};

// None when the machine matches the measured checkpoint; else the reason of the first check
// that fails, e.g. "selected single-GPU thermal reading unavailable" without `sensors` or
// "model byte length differs from measured checkpoint". Asks the system once for the
// available physical memory. Any thread.
std::optional<std::string> check_measured_checkpoint_profile(
    const std::optional<gpu::GpuTelemetry>& sensors, const MeasuredCheckpointInputs& inputs);

// True when `engine` is named "llama-server.exe" and its folder holds every file of
// kPrefillEngineFiles whose SHA-256 equals its entry of `digests`. Any I/O error is false.
// Reads whole files; blocking.
bool verify_prefill_engine_files(const std::filesystem::path& engine,
                                 std::span<const std::string, 8> digests);

// What the admission needs beside the plan inputs.
struct PrefillAdmissionRequest {
  std::uint8_t requested = 2;  // 0 4096/1024, 1 2048/512, 2 none
  std::filesystem::path engine;
  std::uint64_t load_epoch = 0;
  bool speculative_decoding = false;
};

// When every precondition of the measured run holds for `in` and `out`, checks the machine
// and the engine files (on the blocking pool) and, admitted, sets the plan's batch sizes to the
// requested profile's and appends its sentence to the rationale. Logs a refusal or the
// admission at "adaptive_prefill". Answers the admission byte: the requested code when
// admitted, else 2. Runs on the async run time.
boost::asio::awaitable<std::uint8_t> admit_measured_prefill_profile(
    std::shared_ptr<core::RuntimeState> state, const PlanAssemblyInputs& in, AssembledPlan& out,
    PrefillAdmissionRequest request);

}  // namespace vellumo::engine
