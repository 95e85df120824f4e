#pragma once
// The window commands of the runtime Lab: verify_runtime_candidate, the two pinned-build
// inspections, staging and cancelling the v1.1.0 preview, and its activation preflight. Each
// decodes its arguments and answers the record as JSON or the error text. The bodies that hash
// files or run processes are blocking; the command table runs them on the blocking pool.
#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"
#include "core/commands/command_context.h"

namespace vellumo::catalog {

// Argument "manifestJson" (string): preflight_runtime_candidate(), its text as a JSON string.
core::CommandAnswer verify_runtime_candidate(const nlohmann::json& args);

// No arguments: the pinned inspections with the pinned digests.
core::CommandAnswer inspect_pinned_brambledex_lab_candidate(const nlohmann::json& args);
core::CommandAnswer inspect_pinned_v110_lab_candidate(const nlohmann::json& args);

// No arguments: staging and cancelling on the process-wide Lab preview state.
core::CommandAnswer stage_pinned_v110_lab_preview(const nlohmann::json& args);
core::CommandAnswer cancel_pinned_v110_lab_preview(const nlohmann::json& args);

// No arguments: run_lab_activation_preflight() on the blocking pool.
boost::asio::awaitable<core::CommandAnswer> preflight_pinned_v110_lab_activation(
    core::CommandContext& context, nlohmann::json args);

}  // namespace vellumo::catalog
