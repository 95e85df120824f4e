#pragma once
// The thermal failover: one thermal action carried out on the running model, chosen by the
// thermal monitor. A reload of the same GGUF with the cooler GPU split, on CPU + RAM or back
// on the GPU, or a vent that saves the KV slot and unloads the engine so the card can cool.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "core/load_busy_claim.h"
#include "core/records/launch_request.h"
#include "engine/load/readiness_wait.h"
#include "gpu/thermal_action.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// What the monitor's start gate hands the task when it spawns it.
struct ThermalFailoverInputs {
  LoadedModelRequest request;       // the running engine's launch, reloaded as it is
  std::uint64_t elapsed_ms = 0;     // time since the last thermal switch, at the spawn
  std::uint64_t spawned_at_ms = 0;  // Unix ms of the spawn
  gpu::ThermalAction action = gpu::ThermalAction::none;
};

// Carries out `inputs.action` once. Ends silently unless no request is in flight, a model is
// ready, the last request arrived at least 10 s ago and thermal_failover_step, asked again
// with the time since the last switch moved on to now, still answers the same action. Then it
// records now as the last thermal switch, marks the cooler split (set for a cool split,
// cleared with the cool streak for a GPU recovery) and works under a new request id:
//   - cool split, CPU + RAM failover, GPU recovery: logs its "thermal_failover" warning and
//     reloads the same launch through the load driver with skip reuse, holding
//     the launch mode override 1, 2 or 3 for the reload. A failure clears coolSplitActive and
//     logs "Thermal failover did not complete: …"; success logs its ready text. A cool split
//     whose reload planned no derate (a dense model, or experts that fit the cooler room)
//     keeps coolSplitActive set and logs that no cooler split is available, so the next
//     critical sample vents or fails over instead of reloading again.
//   - vent: checkpoints the conversation, saves slot 0 unless conversation snapshots are on
//     (a failed save removes its staging file and logs a "kv_slot_cache" error under a second
//     id), stops the engine and logs "thermal_vent" when one was stopped or the stop failed.
// `claim` is the model-operation flag the start gate took; it is released when the task ends,
// on every path. Runs on the async run time.
// REQUIRES: `clock` outlives the task.
boost::asio::awaitable<void> thermal_failover_task(std::shared_ptr<core::RuntimeState> state,
                                                   core::LoadBusyClaim claim,
                                                   ThermalFailoverInputs inputs,
                                                   const Clock& clock = system_clock(),
                                                   LoadTiming waits = {});

}  // namespace vellumo::engine
