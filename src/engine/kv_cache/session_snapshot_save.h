#pragma once
// Saving the engine's slot 0 as a session snapshot of one conversation.
#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "base/error.h"
#include "engine/kv_cache/session_snapshot_key.h"
#include "engine/kv_cache/session_snapshot_store.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// Asks the engine on `port` to save slot 0 under the staged name of `key` at generation "now"
// (wall-clock ms) and commits it (commit_session_snapshot). Answers the saved token count.
// Errors, checked in this order: "Cannot prepare session KV directory: <why>", "Session KV
// snapshot skipped: insufficient preflight disk headroom" (the disk query fails or reports
// less than quota + headroom; the engine is not asked), "Session KV snapshot generation
// collision", "Invalid session snapshot staging name", the slot action's texts, the commit's
// texts. A failed save or commit deletes the staged file. Runs on the async run time; the file
// work goes to the state's blocking pool. REQUIRES: the caller holds the model-load gate.
boost::asio::awaitable<Result<std::uint64_t>> save_session_snapshot(core::RuntimeState& state,
                                                                    SessionSnapshotKey key,
                                                                    std::uint16_t port,
                                                                    SessionCacheConfig config);

}  // namespace vellumo::engine
