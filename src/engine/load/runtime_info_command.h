#pragma once
// get_runtime_info: where the API and the engine listen, the backend in force, the model state
// and the launch plan, as the window polls them.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/runtime_state.h"
#include "engine/load/runtime_info.h"

namespace vellumo::engine {

// The snapshot of `state`, each field read under its own lock for one short read (a poisoned
// lock gives that field's empty value). The BrambleDex key is never copied. Blocking (exit
// queries, file lookups): run it on the blocking pool. Never fails.
RuntimeInfo collect_runtime_info(core::RuntimeState& state);

// The window command: collects on the blocking pool and answers the RuntimeInfo JSON, or
// "Runtime info task failed: <why>" when the blocking task itself fails.
boost::asio::awaitable<core::CommandAnswer> get_runtime_info(core::CommandContext& context,
                                                             nlohmann::json args);

}  // namespace vellumo::engine
