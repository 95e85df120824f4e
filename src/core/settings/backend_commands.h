#pragma once
// Window commands that change the backend configuration.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/file_dialog.h"
#include "core/runtime_state.h"

namespace vellumo::core {

// set_backend_config {config: BackendConfig}: replaces the configuration whole and saves its
// route, answering the configuration now in force (API key masked). The mode word is stored
// as sent; "fenn4" forces its fixed URL and model and an empty key; a blank model becomes
// "local-model"; the base URL is trimmed and loses trailing "/"; a key equal to the mask keeps
// the current key when the base URL is the current one (both normalised), and is refused with
// another. BrambleDex is entered and left only through the runtime selector.
// Errors: "Config lock failed"; "Use Runtime selector to switch BrambleDex; unload first";
// "Base URL must begin with http:// or https://" (mode "external");
// "Do not put API credentials in the URL"; "The llama-server path does not name an existing
// file: <path>" (a llamaServerPath that is not empty must name a regular file); "Enter the API key
// again: the saved key belongs to another endpoint"; the route file's errors (nothing changes
// then). The file is written without holding the lock; concurrent calls: the last replacement wins.
CommandAnswer set_backend_config(RuntimeState& state, const nlohmann::json& args);

// choose_llama_server {}: asks `dialog` for the llama-server executable and stores it as
// llamaServerPath (memory only). Answers the path as text, null when the user cancels.
// Error: "Config lock failed". Blocks on the dialog; never holds the lock meanwhile.
CommandAnswer choose_llama_server(RuntimeState& state, FileDialog& dialog);

}  // namespace vellumo::core
