#pragma once
// The window command test_backend: whether the configured backend answers its model list.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::engine {

// GET <baseUrl without its trailing "/">/models with the shared HTTP client, bounded by
// `timing`'s backend_test for the whole exchange, with "Authorization: Bearer <key>" when the
// API key, trimmed of white space, is not empty (the key is never logged). Answers "Connected:
// <baseUrl>" (the base URL as stored) for a 2xx status; errors "Backend returned HTTP <code>
// <standard reason>" ("<unknown status code>" for a code without one), "Backend connection
// failed: <client's text>" without an answer, "Config lock failed". Changes nothing. Runs on
// the async run time; takes the configuration's read lock for one copy.
boost::asio::awaitable<core::CommandAnswer> test_backend(core::RuntimeState& state,
                                                         Timing timing = {});

// The command body: test_backend() with the production timing; takes no arguments.
boost::asio::awaitable<core::CommandAnswer> test_backend_command(core::CommandContext& context,
                                                                 nlohmann::json args);

}  // namespace vellumo::engine
