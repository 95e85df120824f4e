#pragma once
// Reading the GPUs' sensors.
#include <boost/asio/awaitable.hpp>

#include <vector>

#include "base/error.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::gpu {

// One sensor row per GPU, or the error text of a failed read. Never blocks the awaiting
// thread. Not built yet: answers "GPU telemetry is not available".
boost::asio::awaitable<Result<std::vector<GpuTelemetry>>> query_gpu_telemetry();

}  // namespace vellumo::gpu
