#pragma once
// backend-route.json: the route part of the backend configuration, kept across runs.
//
// The file holds mode, baseUrl and model (never the API key or the llama-server path),
// pretty-printed, and is normalised at every start so that a managed-engine route always
// points at this run's engine port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/settings/backend_config.h"

namespace vellumo::core {

// The record default: mode "tandrel2", base "http://127.0.0.1:11436/v1", model "local-model".
BackendConfig default_backend_config();

// "http://127.0.0.1:<port>/v1", the base URL of the managed engine.
std::string engine_base_url(std::uint16_t port);

// The BrambleDex route (mode "brambledex", its fixed URL and model, no key) keeping
// `llama_server_path`. The configuration of a first run and of a rejected saved route.
BackendConfig brambledex_backend_config(std::string llama_server_path);

// The file's text for `config`: mode, baseUrl and model with runtimeSelectionVersion 1,
// pretty-printed. Encoding cannot fail: the writer replaces invalid UTF-8.
std::string serialize_saved_backend_route(const BackendConfig& config);

// Reads the file's text as a SavedBackendRoute (object or array form, unknown keys ignored,
// a repeated key refused). Error: the reader's text.
Result<SavedBackendRoute> decode_saved_backend_route(std::string_view text);

// Writes the route of `config` to backend-route.json. Without a data folder writes nothing
// and succeeds. Errors: "Cannot prepare backend route directory: <why>",
// "Cannot save backend route: <why>".
Result<void> save_backend_route(const BackendConfig& config);

// The configuration to use at start-up, from the file's bytes (none when there is no file).
// A "local"/"tandrel2" route is kept only with runtimeSelectionVersion 1 and gets
// engine_base_url(engine_port); "external" and "fenn4" are kept as saved; anything else, and a
// URL that is not http(s) or carries credentials, or a blank model, gives the BrambleDex route. The
// API key is always empty and the llama-server path comes from `current`. Never fails.
BackendConfig parse_saved_backend_route(std::optional<std::string_view> bytes,
                                        const BackendConfig& current, std::uint16_t engine_port);

}  // namespace vellumo::core
