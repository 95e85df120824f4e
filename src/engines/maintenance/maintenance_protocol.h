#pragma once
// The BrambleDex runner's maintenance protocol: fence the runner over its private lifecycle
// endpoints and prove with repeated snapshots that neither the runner, the gateway nor the
// compaction proxy does any work, so that the unload may stop it.
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/timing.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

// Succeeds only while a MaintenanceRecord exists, no request is in flight (active_requests 0)
// and the request queue holds nothing pending or active. Takes the maintenance lock, and the
// queue's lock inside it, for this one look. Errors: "Maintenance lock failed", "Gateway drain
// is not verified". Any thread.
Result<void> require_gateway_drained(core::RuntimeState& state);

// The protocol against the runner, one private lifecycle client for the whole run: checks the
// configuration and the two credentials, observes the runner (against the generation and
// identity the record pinned on an earlier attempt), reads lease 0, asks the compaction proxy,
// pins the generation and identity and marks the fence requested, acquires the fence (or finds
// it held by this record's owner), runs drain passes until two observations
// `timing.brambledex_drain_pause` apart and the leases around them show nothing ran or
// `timing.brambledex_drain_window` has passed, asks the proxy again and confirms the fence did
// not change. The gateway's drain is checked before the first observation, in every pass and
// at the end. Errors: the texts of the lifecycle messages and their checks, "Config lock
// failed", "Owned runtime authentication unavailable", "Maintenance lock failed", "Maintenance
// credential unavailable; restart the desktop before using this unload protocol", "Gateway
// fence missing", "Foreign native maintenance owner; reconcile", "Native launch identity
// changed; reconcile maintenance", "Native acquire receipt mismatch", "Native fence ownership
// changed", "Native launch identity changed", "Native work has not drained; retry Unload after
// it finishes", "Compaction proxy is busy or unavailable", "Native fence changed after drain
// verification", "Maintenance verification deadline exceeded", and require_gateway_drained's.
// No lock is held across a request or a timer. Cancellable at each await (the caller's time
// limit). REQUIRES: `state` outlives the run. Runs on the async run time.
boost::asio::awaitable<Result<void>> run_maintenance_unload(core::RuntimeState& state,
                                                            Timing timing);

}  // namespace vellumo::engines
