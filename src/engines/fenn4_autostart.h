#pragma once
// The Fenn4 auto-start of the setup hook, and the test that decides it.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/settings/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// True when `config` selects the Fenn4 engine: its mode is exactly "fenn4" (no case folding,
// no trimming). The caller reads the configuration under its read lock.
bool selected_engine_is_fenn4(const core::BackendConfig& config);

// One-shot task: start_managed_fenn4 (which does not wait for the model); its success is
// dropped, its error written to standard error as "Vellumo Fenn4 startup: <error>". Spawned
// once, detached, on the async run time, only when the saved engine is Fenn4.
boost::asio::awaitable<void> autostart_fenn4(std::shared_ptr<core::RuntimeState> state);

}  // namespace vellumo::engines
