#pragma once
// The window command configure_p100_boot_power: the power panel's start-up restore, which
// asks Windows to cap the pinned P100 at every start (or to stop doing so) while nothing uses
// the GPU.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// `args`: "watts" (unsigned 32-bit) and "remove" (true or false), both required. The first
// failing step answers its text:
//   1. "Invalid P100 power limit" unless 1 <= watts <= 1000, also when removing;
//   2. require_runtime_idle's "Wait for the active request or model operation to finish.";
//   3. "Wait for the model load to finish." while the model-operation flag is set;
//   4. the flag is claimed, "Another model operation is in progress" when another caller took
//      it first; from here on it is released on every way out (also cancellation);
//   5. "Unload the current model before changing startup power." while a model is loaded or
//      the BrambleDex probe answers ready (a probe error answers its text);
//   6. for the llama-server engine, Fenn4 and the BrambleDex runner in turn: "Runtime lock
//      failed" for a poisoned slot, the system's text of a failed exit query, "Stop the current
//      runtime before changing startup power." while a held child runs (an exited one stays);
//   7. on the blocking pool: the diagnostic event "gpu_power_setup_requested" {watts, remove},
//      configure_p100_boot_power_task with the pinned GPU UUID setting
//      (gpu/boot_power_settings.h), then "gpu_power_setup_completed" {watts, remove, success,
//      detail: the task's text or error}; the task's text is the answer, its error the
//      refusal. A task that throws writes no completion event.
// Runs on the async run time; never blocks it.
boost::asio::awaitable<core::CommandAnswer> configure_p100_boot_power(core::RuntimeState& state,
                                                                      nlohmann::json args);

}  // namespace vellumo::engines
