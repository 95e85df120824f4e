#pragma once
// The model load: a launch request loaded into a managed llama-server.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/timing.h"
#include "core/records/launch_request.h"
#include "engine/load/readiness_wait.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Processor counts a load plans with in place of the measured ones.
struct ProcessorCounts {
  std::uint64_t logical_cpus = 1;
  std::uint64_t physical_cpus = 1;
};

// One load as its caller asks for it. The launch's `gpu_profile` and `vision_projector_path`
// are settled by the load itself.
struct ModelLoadRequest {
  LoadedModelRequest launch;
  std::string request_id;         // the requestId of every log entry of the load
  std::uint64_t load_epoch = 0;   // RuntimeState::load_epoch as read just before the call
  bool skip_reuse = false;        // never reuse a running engine
  std::uint8_t prefill_step = 2;  // 0 4096/1024, 1 2048/512, 2 the original plan
  LoadTiming waits;
  Timing timing;
  // Replaces both processor counts of the hardware inventory, so a load can be planned for
  // another machine's processor; none keeps the measured counts.
  std::optional<ProcessorCounts> processors;
};

// Loads `request.launch` into a managed llama-server and answers "Model loaded. Context <n>.
// OpenAI API: http://127.0.0.1:11435/v1" (or the effective-context form), the reuse text
// when the same launch already runs healthy, or the failure text of the step that refused or
// failed. Reports "runtime-progress" stages and inference-log entries on the way.
// One load at a time: the caller owns the model-operation flag (load_busy) across the await.
// The load never holds the model-load gate: the session checkpoint before a running engine
// is unloaded acquires it, so a load holding it would deadlock on its own unload.
// An operation that advances RuntimeState::load_epoch cancels the load at its next
// cancellation point. `ladder_slot` is the caller's adaptive-prefill admission byte: 2 is
// written into it at the start, and `request.prefill_step` when the measured profile of that
// step is admitted into the plan. Runs on the async run time.
// REQUIRES: `ladder_slot` outlives the await.
boost::asio::awaitable<Result<std::string>> load_llama_server_model(
    std::shared_ptr<core::RuntimeState> state, ModelLoadRequest request, std::uint8_t& ladder_slot);

}  // namespace vellumo::engine
