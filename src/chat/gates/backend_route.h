#pragma once
// The backend route of a request: how the gateway joins paths to its base URL, whether it
// points at the managed local engine (the llama-server this application hosts on its engine
// port), and whether the backend a request was prepared for is still the one in force, asked
// again after a wait (each such answer takes the configuration's read lock once and reads a
// poisoned lock as "changed").
#include <cstdint>
#include <string>
#include <string_view>

#include "core/settings/backend_config.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::chat {

// The backend in force has the snapshot's mode and API key.
bool backend_mode_key_unchanged(const core::RuntimeState& state,
                                const core::BackendConfig& snapshot);

// The backend in force has the snapshot's mode, base URL and API key.
bool backend_route_unchanged(const core::RuntimeState& state, const core::BackendConfig& snapshot);

// True when `base_url`, white space trimmed and trailing "/" removed, is exactly
// "http://127.0.0.1:<engine_port>/v1".
bool is_managed_engine_base(std::string_view base_url, std::uint16_t engine_port);

// `text` with its surrounding white space removed, then without its trailing "/" characters;
// empty when nothing is left. " http://127.0.0.1:11436/v1// " gives "http://127.0.0.1:11436/v1".
// Pure; any thread.
std::string trim_trailing_slashes(std::string_view text);

}  // namespace vellumo::chat
