#pragma once
// The continuity supervisor, as the setup hook starts it.
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::agents {

// Background task for the whole run: resumes recoverable continuity tasks while the gateway is
// idle. Spawned once, detached, on the async run time; logs its own failures. Not built yet:
// ends at once.
boost::asio::awaitable<void> run_continuity_supervisor(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::agents
