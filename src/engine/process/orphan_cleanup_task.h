#pragma once
// The orphan engine cleanup as a task of the async run time, and the pid lists its reports
// write.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/process/orphan_engines.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// reclaim_orphan_engines(`staged_moktal_models_dir`) on the state's blocking pool. A blocking
// task that fails becomes the failure "Orphan cleanup task failed: <what>" with nothing stopped.
// Runs on the async run time.
boost::asio::awaitable<OrphanCleanup> reclaim_orphan_engines_task(
    core::RuntimeState& state,
    std::filesystem::path staged_moktal_models_dir = kDefaultStagedMoktalModelsDir);

// "[4120, 5532]": the ids in brackets, ", " between them; "[]" for none. Pure.
std::string bracketed_pid_list(const std::vector<std::uint32_t>& pids);

}  // namespace vellumo::engine
