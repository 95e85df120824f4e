#pragma once
// The start-up restore of the last model, as the setup hook starts it.
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// One-shot task: reloads the last model when the autoload switch and the saved selection allow
// it, reaching the window through the state's app handle. Spawned once, detached, on the async
// run time; logs its own failures. Not built yet: ends at once.
boost::asio::awaitable<void> safe_autostart_task(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::engine
