#pragma once
// The start-up step that merges backend-route.json into the backend configuration.
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"

namespace vellumo::app {

// Reads backend-route.json (no file, or an unreadable one, counts as none) and replaces the
// configuration of `state` under its write lock with core::parse_saved_backend_route() of it (the
// engine port read from `state`, 11436 when that lock is poisoned). Answers the result, which
// is kept in memory unless the configuration's lock is poisoned. Writes nothing.
core::BackendConfig merge_saved_backend_route(core::RuntimeState& state);

// merge_saved_backend_route(), then writes the result back with core::save_backend_route(). A
// failed write is printed to standard error as "Cannot persist startup backend: <error>" and
// start-up goes on. Answers the configuration now in force. Called once by the application's
// start-up, after core::RuntimeState is built.
core::BackendConfig normalize_startup_backend_route(core::RuntimeState& state);

}  // namespace vellumo::app
