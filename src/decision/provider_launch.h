#pragma once
// The start of one managed decision provider process.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "decision/decision_assets.h"
#include "decision/decision_endpoint.h"
#include "platform/process/process.h"

namespace vellumo::decision {

struct LaunchedProvider {
  std::unique_ptr<platform::Child> process;  // its standard input is a pipe kept open
  DecisionEndpoint endpoint;                 // its port and the key it was given
};

// The provider's arguments after the interpreter: "-u <script> --source <source> --model
// <model> --serve --parent-stdin --port <port> --idle-exit-seconds <idle>", each path one
// argument.
std::vector<std::string> provider_arguments(const ResolvedDecisionAssets& assets,
                                            std::uint16_t port);

// "vellumo-decision-<this process id>.log" in the private temporary folder. Error: that folder
// cannot be made safe.
Result<std::filesystem::path> decision_log_path();

// Resolves the assets, probes the GPU lease (the provider never holds it), reserves a loopback
// port, makes a key of 32 random bytes (64 lower-case hex digits, passed only in the child's
// VELLUMO_DECISION_CHILD_KEY and never logged), truncates the provider log, frees the port and
// spawns the child with both outputs in the log. Errors: the asset codes,
// "GPU_LEASE_UNAVAILABLE", "GPU_LEASE_BUSY", "DECISION_PORT_UNAVAILABLE",
// "DECISION_LOG_UNAVAILABLE", "DECISION_START_FAILED" (no key could be made, or the spawn
// failed). Blocking, briefly: nothing waits for the child.
Result<LaunchedProvider> launch_decision_provider();

}  // namespace vellumo::decision
