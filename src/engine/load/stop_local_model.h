#pragma once
// The window command stop_local_model: the Unload button of the runtime workspace.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::engine {

// With the "brambledex" backend: the runner's manual unload, its failure text failing the
// command, nothing else. Otherwise advances the load epoch (a load in progress stops at its
// next cancellation point, the start-up restore stands down), stops the managed llama-server
// (its failure text fails the command at once), stops the orphaned engines on the blocking
// pool, waits timing.unload_memory_settle when anything was stopped, and logs under a new
// request id at "model_unload" either "Unloaded engine PID <pid|none> • old orphan PIDs [..] •
// RAM currently available <x.xx> GiB" or "No Vellumo-managed engine was running; nothing to
// unload. RAM available <x.xx> GiB", emitting "Model unloaded" 100 with the same text; a failed
// orphan cleanup is logged as an "engine_cleanup" warning and shown as "[]". Answers null.
// Error: "Config lock failed". Takes neither the model-operation flag nor the model-load gate.
// Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> stop_local_model(
    std::shared_ptr<core::RuntimeState> state, Timing timing = {});

// The command body: stop_local_model() with the production timing; takes no arguments.
boost::asio::awaitable<core::CommandAnswer> stop_local_model_command(core::CommandContext& context,
                                                                     nlohmann::json args);

}  // namespace vellumo::engine
