#pragma once
// Per-conversation session snapshots: the engine slot's KV state saved when another
// conversation takes the slot or the engine is unloaded, and put back before the
// conversation's next request.
//
// Both coroutines run under the model-load gate of RuntimeState, so no checkpoint, restore or
// session prune overlaps another. The session checkpoint record's mutex is held only for the
// swap and the copy, never across a request to the engine. Nothing here fails the request or
// the unload: outcomes are inference-log entries at stage "session_kv_cache".
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/async_semaphore.h"
#include "core/settings/backend_config.h"
#include "engine/kv_cache/session_snapshot_key.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// True only when VELLUMO_NO_SLOT_CACHE is not set (an empty value counts as set), there is a
// data folder and VELLUMO_SESSION_SLOT_CACHE is exactly "1". Reads the environment on every
// call; any thread.
bool session_snapshot_cache_enabled();

// Before an unload: with snapshots on, the engine ready, slot actions supported, no request in
// flight, one engine slot, a completed owner in the checkpoint record and a loaded model,
// saves the owner's snapshot ("Saved … completed-session KV tokens before unloading the
// engine", or the warning "Session checkpoint before engine unload skipped: …") and prunes
// keeping it. The record is read, not changed. Takes a permit of the model-load gate for the
// whole step. REQUIRES: the caller does not hold the gate.
boost::asio::awaitable<void> checkpoint_session_before_unload(
    std::shared_ptr<core::RuntimeState> state, std::string request_id);

// Before a chat request is prefilled, on the gate `permit` the gateway took (released at the
// end): counts itself as a request in flight, and when the request is eligible ("chat/
// completions", no other request in flight, one engine slot, engine ready, no model operation,
// slot actions supported) derives its key and swaps it into the checkpoint record. Another
// conversation: saves the previous completed owner, then restores the newest snapshot of this
// one (or logs a miss) and prunes keeping it; "404" or "501" in a failed restore turns slot
// actions off for the run. The same completed conversation: nothing. Answers the request's key
// (none when not eligible, without a key, or on a poisoned record or port lock). Runs to its
// end once started, whether or not its caller still waits: spawn it as a task of its own.
boost::asio::awaitable<std::optional<SessionSnapshotKey>> restore_session_snapshot(
    AsyncSemaphore::Permit permit, std::shared_ptr<core::RuntimeState> state,
    std::string request_id, core::EndpointKind endpoint_kind,
    std::optional<std::string> harness_scope, nlohmann::json body);

}  // namespace vellumo::engine
