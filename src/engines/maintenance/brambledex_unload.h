#pragma once
// The BrambleDex unload: close the gateway, fence and drain the runner, then stop it.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// The manual unload of the BrambleDex runner. Holds the model-operation flag (load_busy) from
// start to end ("Another model operation is in progress" when another holds it); requires the
// "brambledex" mode ("Config lock failed", "BrambleDex is not selected"). Opens a
// MaintenanceRecord, pausing the request queue's admission ("Wait for active or queued
// requests or maintenance to finish." while the queue is busy or already paused), or takes up
// the one an earlier unload left. Then the gateway's drain, the runner's liveness, for a live
// runner run_maintenance_unload within `timing.brambledex_maintenance_limit` ("Maintenance
// verification timed out"), the drain again, and stop_runtime_process on the blocking pool
// ("Owned stop task failed" when that job fails); an exited runner gets no lifecycle request.
// Success removes the record (admission resumes) and answers "BrambleDex unloaded".
//
// A failure after the record exists removes it (admission resumes) while the fence was not
// requested; once it was, the record stays, admission stays paused and the text ends with ".
// Maintenance remains closed; retry Unload to reconcile.". A poisoned maintenance lock answers
// "Maintenance lock failed" and leaves the record. No lock is held across an await. Runs on the
// async run time; `state` is kept alive by the task.
boost::asio::awaitable<Result<std::string>> unload_brambledex(
    std::shared_ptr<core::RuntimeState> state, Timing timing);

}  // namespace vellumo::engines
