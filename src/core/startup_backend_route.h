#pragma once
// The start-up step that merges backend-route.json into the backend configuration.
#include "core/backend_config.h"
#include "core/runtime_state.h"

namespace vellumo::core {

// Reads backend-route.json (no file, or an unreadable one, counts as none) and replaces the
// configuration of `state` under its write lock with parse_saved_backend_route() of it (the
// engine port read from `state`, 11436 when that lock is poisoned). Answers the result, which
// is kept in memory unless the configuration's lock is poisoned. Writes nothing.
BackendConfig merge_saved_backend_route(RuntimeState& state);

// merge_saved_backend_route(), then writes the result back with save_backend_route(). A failed
// write is printed to standard error as "Cannot persist startup backend: <error>" and
// start-up goes on. Answers the configuration now in force. Called once by the application's
// start-up, after RuntimeState is built.
BackendConfig normalize_startup_backend_route(RuntimeState& state);

}  // namespace vellumo::core
