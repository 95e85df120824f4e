#pragma once
// Reading the GPUs' sensors with nvidia-smi.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <vector>

#include "base/error.h"
#include "base/timing.h"
#include "core/records/gpu_profile.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::gpu {

// One sensor row per GPU in the tool's order (an empty list when it printed no valid row), or
// the error: "NVIDIA sensor utility is unavailable" (not on PATH or not started), "NVIDIA
// sensor query timed out" (still running after timing.gpu_query_deadline, or its exit could not
// be asked: killed and reaped first), "GPU telemetry read failed" (its output could not be
// read), "NVIDIA sensor query failed" (a non-zero exit code, whatever it printed). Blocks for
// at most about the deadline; on the async run time use the overload below. Any thread.
Result<std::vector<GpuTelemetry>> query_gpu_telemetry(const Timing& timing = {});

// The same with `deadline`, run on `blocking` (the blocking pool) while the awaiting coroutine
// waits. An exception of the task (none is expected) is rethrown to the awaiting coroutine.
boost::asio::awaitable<Result<std::vector<GpuTelemetry>>> query_gpu_telemetry(
    boost::asio::any_io_executor blocking,
    std::chrono::milliseconds deadline = Timing{}.gpu_query_deadline);

// The sensor row of the profile's first GPU: none without a profile, with an empty uuid list,
// when the query fails or no row carries that uuid. Blocking, as query_gpu_telemetry().
std::optional<GpuTelemetry> query_gpu_sensors_opt(const std::optional<GpuProfile>& profile,
                                                  const Timing& timing = {});

}  // namespace vellumo::gpu
