#pragma once
// Idle smart-prefix prefill: while the engine is idle and cool, one throw-away request per
// runtime generation evaluates the most repeated learned prefix, so the next real request
// finds it in the engine's prompt cache.
//
// Thread model: one task instance on the async run time. The prefix table's mutex and the
// status lock are each held only for short synchronous sections, never across a wait and
// never together; the GPU telemetry is read through the given reader (the blocking pool).
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/timing.h"
#include "gpu/gpu_telemetry.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Reads the GPUs' sensor rows (gpu::query_gpu_telemetry in the application).
using GpuTelemetryReader =
    std::function<boost::asio::awaitable<Result<std::vector<gpu::GpuTelemetry>>>()>;

// One pass: with session snapshots off, the feature on, the engine ready and no model
// operation running, finds the candidate of the loaded model and context; when the engine is
// idle (no request in flight, none started within timing.smart_prefix_idle) and its GPU cool
// and not busy, claims the generation and POSTs the candidate to the engine's
// /v1/chat/completions, dropping it within timing.smart_prefix_cancel_check when a request
// starts, the engine stops being ready, the generation changes or the feature is switched off.
// Reports through the status record and the inference log (request id "smart-prefix").
// Never fails.
boost::asio::awaitable<void> idle_prefix_prefill_pass(std::shared_ptr<core::RuntimeState> state,
                                                      Timing timing, GpuTelemetryReader read_gpus);

// Background task for the whole run: a pass every timing.smart_prefix_cycle, the first one
// after one cycle. Spawned once, detached, on the async run time; never ends.
boost::asio::awaitable<void> idle_prefix_prefill_task(std::shared_ptr<core::RuntimeState> state,
                                                      Timing timing = {},
                                                      GpuTelemetryReader read_gpus = {});

}  // namespace vellumo::engine
