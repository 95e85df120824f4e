#pragma once
// Whether a request's model is the one the managed local engine has loaded.
#include <string_view>

#include "core/runtime_state.h"

namespace vellumo::gateway {

// True only when the configured mode is "local" or "tandrel2", the configured base URL is the
// managed engine's on the engine port of `state` (is_managed_engine_base), and the file name
// of the loaded model is the same model as `model` (engine::same_model_identity). False when
// no model is loaded or a lock involved (backend configuration, engine port, loaded model) is
// poisoned. Takes those read locks one after another; any thread.
bool local_model_matches(const core::RuntimeState& state, std::string_view model);

}  // namespace vellumo::gateway
