#pragma once
// The window commands of the self-update. They take no arguments from the page; each answers
// an AppUpdateStatus object (core/app_update_status_json.h).
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::update {

// get_windows_update_status {}: the last published status (current_update_status). Never
// fails.
core::CommandAnswer get_windows_update_status(core::CommandContext& context,
                                              const nlohmann::json& args);

// check_windows_update {} (async): a check the user asked for (manual, no prefetch), answered
// with its last status; failures are inside the status, never an error.
boost::asio::awaitable<core::CommandAnswer> check_windows_update(core::CommandContext& context,
                                                                 nlohmann::json args);

// install_windows_update {} (async): install_update()'s status, or its error text. A
// started installer ends the application before the answer.
boost::asio::awaitable<core::CommandAnswer> install_windows_update(core::CommandContext& context,
                                                                   nlohmann::json args);

}  // namespace vellumo::update
