#pragma once
// The window's decision engine panel: the status and test commands, which run the decision
// routes' logic in-process, and the settings and asset commands, which drain the running
// managed provider after a change it must see.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"
#include "core/commands/file_dialog.h"

namespace vellumo::decision {

// {"http_status": <status>, "body": <the body as JSON>}; the body is null when it is longer
// than 8 MiB or not JSON.
nlohmann::json route_reply_to_json(const api::CompleteResponse& reply);

// The Moktal route-shadow block: five constants and the chat pipeline's six task-kind
// counters, each read on its own.
nlohmann::json route_shadow_status();

// get_decision_status: {"health", "metrics", "lease", "owner", "assets_ready",
// "cognitive_router", "moktal_route_shadow", "main"}. Never starts a provider.
boost::asio::awaitable<core::CommandAnswer> get_decision_status(core::RuntimeState& state,
                                                                nlohmann::json args);

// test_decision_engine: the route reply object of the POST logic for the fixed test question.
// May start the managed provider; counted in the statistics like any decision call.
boost::asio::awaitable<core::CommandAnswer> test_decision_engine(core::RuntimeState& state,
                                                                 nlohmann::json args);

// get_decision_settings: the current settings.
core::CommandAnswer get_decision_settings(const nlohmann::json& args);

// set_decision_settings {settings}: refuses enabled and automatic settings without ready
// assets ("Managed provider requires configured local Python, script, source and model
// paths."), saves, and drains the provider unless the engine stays enabled with the same
// "automatic" and "idleSeconds". Answers the stored settings, or the save's or the drain's
// error text (the settings then already stored).
core::CommandAnswer set_decision_settings(const nlohmann::json& args);

// The three pickers (Python interpreter, source checkout, model folder), the store and the
// drain: true when stored, false when a picker was cancelled (nothing stored), or the store's
// or the drain's error text. Blocking.
core::CommandAnswer pick_decision_assets(core::FileDialog& dialog);

// choose_decision_assets: pick_decision_assets on the blocking pool.
boost::asio::awaitable<core::CommandAnswer> choose_decision_assets(core::CommandContext& context,
                                                                   nlohmann::json args);

}  // namespace vellumo::decision
