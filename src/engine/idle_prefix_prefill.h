#pragma once
// Idle smart-prefix prefill, as the setup hook starts it.
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Background task for the whole run: warms the engine with learned prefixes while it is idle.
// Spawned once, detached, on the async run time; logs its own failures. Not built yet: ends
// at once.
boost::asio::awaitable<void> idle_prefix_prefill_task(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::engine
