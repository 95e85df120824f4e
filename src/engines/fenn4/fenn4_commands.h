#pragma once
// The window commands of the Fenn4 panel. Each takes no arguments from the page and answers one
// status text, or rejects with an error text.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// ensure_fenn4_backend: the text of start_managed_fenn4. Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> ensure_fenn4_backend(core::RuntimeState& state,
                                                                 nlohmann::json args);

// fenn4_backend_status: the text of fenn4_backend_status. Runs on the async run time.
boost::asio::awaitable<core::CommandAnswer> fenn4_backend_status_command(core::RuntimeState& state,
                                                                         nlohmann::json args);

// stop_owned_fenn4_backend: the text of stop_owned_fenn4_process. Blocking (it waits for the
// tree's end): the command table runs it on the blocking pool.
core::CommandAnswer stop_owned_fenn4_backend(core::RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::engines
