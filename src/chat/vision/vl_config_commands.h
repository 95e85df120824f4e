#pragma once
// Window commands of the Vision settings. The API key never goes back to the window: answers
// carry the mask "********" (empty when no key is set), and a save that receives the mask for
// the stored endpoint keeps the key already stored.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/timing.h"
#include "core/commands/command_body.h"
#include "core/runtime_state.h"

namespace vellumo::chat {

// get_vl_config {}: the current VlConfig (four keys, key masked). Error: "VL config lock failed".
core::CommandAnswer get_vl_config(core::RuntimeState& state, const nlohmann::json& args);

// save_vl_config {config: VlConfig}: replaces the settings in memory, writes vl-settings.json
// and answers the settings as stored (key masked). An endpoint with credentials is always
// refused; an enabled configuration must also have a valid endpoint and a model. The mask
// keeps the stored key only with the stored endpoint (same_vl_endpoint()); with another one
// the key must be sent again.
// Errors: the argument refusal; "Do not put API credentials in the URL"; the endpoint rule's
// texts (enabled only); "Choose a Vision model before enabling the external provider";
// "VL config lock failed"; "Enter the API key again: the saved key belongs to another
// endpoint"; the file's errors (memory already holds the new settings then).
core::CommandAnswer save_vl_config(core::RuntimeState& state, const nlohmann::json& args);

// list_vl_models {endpoint, apiKey}: the models of the endpoint the window is editing, not the
// stored one, as {"models":[{"id","vision","verified"}, ...]} (discover_vl_models(), bounded
// by `timing.vl_model_discovery`); stores nothing. The key is the one sent, trimmed; the mask
// stands for the stored key only when `endpoint` names the stored endpoint's model list, and
// for no key otherwise, so a stored key never travels to another endpoint.
// Errors: the argument refusals, "VL config lock failed" (the mask sent), and those of
// discover_vl_models(). A coroutine for the async run time; `state` outlives it.
boost::asio::awaitable<core::CommandAnswer> list_vl_models(core::RuntimeState& state,
                                                           nlohmann::json args,
                                                           Timing timing = {});

// Writes the current settings of `state` to vl-settings.json, copied under the read lock.
// Errors: "VL config lock failed" and those of write_vl_settings().
Result<void> save_vl_settings(core::RuntimeState& state);

}  // namespace vellumo::chat
