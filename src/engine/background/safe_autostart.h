#pragma once
// The start-up restore of the last model, as the setup hook starts it.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "base/timing.h"
#include "engine/load/readiness_wait.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// One-shot task, spawned once at start-up. With a "local" or "tandrel2" backend and the
// autoload switch on: stops the orphaned engines of an earlier run, picks a free engine port
// (a new one also moves the base URL and the saved route), and takes the last model (the
// launch record, else the selected model, else the Nemotron autorun file; the last two with
// the restore's defaults). It announces "Loading last model" 2, waits
// timing.autostart_delay, and stands down silently unless the switch and the backend still
// allow it, no model is ready, no request is in flight, the model-operation flag can be
// claimed, no model is selected and the load epoch is the one read before the wait (an Unload
// advances it). A GGUF is loaded through the load driver (its final report included); a memory
// refusal is retried once when a second orphan cleanup freed something, any other failure once on
// CPU + RAM (launch mode override 2 while it runs). A cancelled first load (the epoch moved,
// or the load's "Model load cancelled" text) is not retried. Every outcome is a
// "safe_autostart" log entry; the claimed flag is released on every path. Runs on the async
// run time; logs its own failures.
boost::asio::awaitable<void> safe_autostart_task(std::shared_ptr<core::RuntimeState> state,
                                                 Timing timing = {}, LoadTiming waits = {});

}  // namespace vellumo::engine
