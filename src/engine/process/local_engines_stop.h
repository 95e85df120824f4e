#pragma once
// Stopping every engine the application started, at its end: the quit and the update's
// hand-over to the installer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// One engine's stop: the stopped process id, none when nothing owned ran, or an error text.
using EngineStop = std::function<Result<std::optional<std::uint32_t>>(core::RuntimeState&)>;

// The three stops, in the order they run.
struct LocalEngineStops {
  EngineStop llama_server;  // stop_managed_llama_server
  EngineStop runtime;       // the BrambleDex runner: engines::stop_runtime_process
  EngineStop fenn4;         // engines::stop_owned_fenn4_process
};

// The real stops.
LocalEngineStops owned_engine_stops();

// What each stop's failure is prefixed with on standard error.
struct EngineStopTexts {
  std::string_view llama_server;
  std::string_view runtime;
  std::string_view fenn4;
};

// Adds one to the stop generation (`runtime_change_counter`) and to `load_epoch` first, so that
// start-up work and a load in flight abandon themselves; then runs the three stops one after
// another, each whatever the previous one gave, and writes "<text><error>" as one line to
// standard error for each that fails. Nothing owned running is no failure and prints nothing.
// Blocks until every stop has returned: call it on the main thread at the end, or on the
// blocking pool.
void stop_local_engines(core::RuntimeState& state, const EngineStopTexts& texts,
                        const LocalEngineStops& stops = owned_engine_stops());

}  // namespace vellumo::engine
