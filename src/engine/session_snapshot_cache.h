#pragma once
// Per-conversation session snapshots: the engine slot's state saved per conversation and put
// back before the conversation's next request.
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime_state.h"

namespace vellumo::engine {

// True only when VELLUMO_NO_SLOT_CACHE is not set (an empty value counts as set), there is a
// data folder and VELLUMO_SESSION_SLOT_CACHE is exactly "1". Reads the environment on every
// call; any thread.
bool session_snapshot_cache_enabled();

// Puts the snapshot of the conversation of `body` back into the engine slot before a
// "chat/completions" request is forwarded. The caller holds the session-cache lock (the
// model-load gate of `state`) while it awaits this. Never fails: its outcome does not stop the
// request. The snapshot store is not built yet: this restores nothing and gives no session
// record.
boost::asio::awaitable<void> restore_session_snapshot(std::shared_ptr<core::RuntimeState> state,
                                                      nlohmann::json body);

}  // namespace vellumo::engine
