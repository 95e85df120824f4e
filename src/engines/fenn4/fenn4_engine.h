#pragma once
// The Fenn4 engine the application starts on 127.0.0.1:8132, or adopts when one already
// answers there: its start, its status and its auto-start. The application owns only an engine
// it started itself (RuntimeState::fenn4_child); an adopted one is never stopped.
//
// Threads: each operation probes /health on the async run time first; the owned-child slot is
// then locked on the blocking pool and held there through all the synchronous work (file checks,
// nvidia-smi, the log, the spawn), so two starts cannot both spawn. No lock is held across the
// probe. The auto-start of start-up is in fenn4_autostart.h.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Starts the engine, or adopts the one answering. Answers at once, without waiting for the
// model: "Loading: existing Fenn4 engine is initializing" / "Ready: Fenn4 120B on P100 (64K);
// using existing service" (adopted), "Loading: Vellumo-managed Fenn4 is initializing" (the owned
// child still runs), "Loading: Vellumo started Fenn4 PID <pid>; first load may take several
// minutes" (spawned with its output appended to fenn4-managed.log). Errors, the first that
// applies: "Backend lock failed"; "Select Fenn4 managed mode before starting its engine"; the
// health probe's refusals; "Fenn4 process lock failed"; "Fenn4 child status failed: <e>"; "Port
// 8132 is occupied but does not respond as Fenn4; will not start a duplicate"; "Fenn4
// prerequisite missing: <path>"; "Fenn4 model missing: <model folder>"; query_free_vram_mib's
// texts and "P100 has only <n> MiB free VRAM; 15000 MiB required for safe startup"; "Cannot
// create Fenn4 log directory: <e>"; "Cannot open Fenn4 startup log <path>: <e>"; "Cannot launch
// Fenn4: <e>". REQUIRES: the state has a blocking pool and an HTTP client.
boost::asio::awaitable<Result<std::string>> start_managed_fenn4(core::RuntimeState& state);

// One status text, whatever the backend mode: "Loading: Fenn4 is initializing" / "Ready: Fenn4
// 120B on P100 (64K)" while the engine answers, else "Loading: Vellumo-managed Fenn4 PID <pid>
// is still starting" for a running owned child. Errors: the probe's refusals; "Fenn4 process
// lock failed"; "Fenn4 is not running. Click Connect to start it." with no owned child; "Cannot
// inspect Fenn4 PID <pid>: <e>"; for an owned child that has exited, once (the slot is emptied):
// "Fenn4 PID <pid> exited during startup (<exit>). Automatic retry disabled; click Connect to
// retry. See %LOCALAPPDATA%\Vellumo\fenn4-managed.log and <dexarn folder>\p100-engine.log".
boost::asio::awaitable<Result<std::string>> fenn4_backend_status(core::RuntimeState& state);

}  // namespace vellumo::engines
