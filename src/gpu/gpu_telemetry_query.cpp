/*
 * Runs the sensor query through nvidia-smi and hands its output to the row parser, with tool
 * failures mapped to fixed error texts. The coroutine overload wraps the blocking one, and the
 * profile lookup builds on the same query but reduces its errors to an empty result.
 */
#include "gpu/gpu_telemetry_query.h"

#include <string>

#include "base/blocking_call.h"
#include "gpu/gpu_by_uuid.h"
#include "gpu/gpu_telemetry_row.h"
#include "gpu/nvidia_smi.h"

namespace vellumo::gpu {

namespace {

const char* failure_text(SmiFailure failure) {
  switch (failure) {
    case SmiFailure::timed_out:
      return "NVIDIA sensor query timed out";
    case SmiFailure::unread:
      return "GPU telemetry read failed";
    case SmiFailure::not_started:
      break;
  }
  return "NVIDIA sensor utility is unavailable";
}

}  // namespace

Result<std::vector<GpuTelemetry>> query_gpu_telemetry(const Timing& timing) {
  auto answer = run_nvidia_smi(
      {"--query-gpu=" + std::string(kSensorQueryFields), "--format=csv,noheader,nounits"},
      timing.gpu_query_deadline);
  if (!answer) {
    return fail(failure_text(answer.error()));
  }
  if (answer->exit_code != 0) {
    return fail("NVIDIA sensor query failed");
  }
  return parse_gpu_telemetry_output(answer->output);
}

boost::asio::awaitable<Result<std::vector<GpuTelemetry>>> query_gpu_telemetry(
    boost::asio::any_io_executor blocking, std::chrono::milliseconds deadline) {
  co_return co_await run_blocking(std::move(blocking), [deadline] {
    // The other timing values keep their defaults; passing a Timing selects the blocking overload,
    // not this coroutine.
    Timing timing;
    timing.gpu_query_deadline = deadline;
    return query_gpu_telemetry(timing);
  });
}

std::optional<GpuTelemetry> query_gpu_sensors_opt(const std::optional<GpuProfile>& profile,
                                                  const Timing& timing) {
  // Tested before the query, so no process is started when there is no GPU to look for.
  if (!profile || profile->uuids.empty()) {
    return std::nullopt;
  }
  const auto rows = query_gpu_telemetry(timing);
  if (!rows) {
    return std::nullopt;
  }
  return find_gpu_by_uuid(*rows, profile->uuids);
}

}  // namespace vellumo::gpu
