#include "gpu/gpu_telemetry_query.h"

namespace vellumo::gpu {

boost::asio::awaitable<Result<std::vector<GpuTelemetry>>> query_gpu_telemetry() {
  co_return fail("GPU telemetry is not available");
}

}  // namespace vellumo::gpu
