#pragma once
// The BrambleDex runner's manual unload, as the window's Unload button asks for it.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Runs the BrambleDex maintenance unload as a task and awaits it; answers its success text or
// its failure text ("Manual unload task failed" when the task itself fails). Not built yet:
// answers "BrambleDex manual unload is not available". Runs on the async run time.
boost::asio::awaitable<Result<std::string>> run_manual_unload_task(
    std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::engines
