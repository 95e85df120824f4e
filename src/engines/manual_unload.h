#pragma once
// The BrambleDex runner's manual unload, as the window's Unload button asks for it.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/timing.h"
#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Runs the BrambleDex maintenance unload (unload_brambledex) as a task of its own and awaits
// it; answers its success text or its failure text ("Manual unload task failed" when the task
// itself fails). The task runs to its end also when this await is cancelled or its caller is
// gone. Runs on the async run time.
boost::asio::awaitable<Result<std::string>> run_manual_unload_task(
    std::shared_ptr<core::RuntimeState> state, Timing timing = {});

// The window command stop_brambledex_runtime (no arguments): the manual unload's success text,
// or a rejection with its failure text.
boost::asio::awaitable<core::CommandAnswer> stop_brambledex_runtime(
    std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::engines
