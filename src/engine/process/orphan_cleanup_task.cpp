#include "engine/process/orphan_cleanup_task.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "base/blocking_call.h"
#include "core/runtime_state.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

boost::asio::awaitable<OrphanCleanup> reclaim_orphan_engines_task(
    core::RuntimeState& state, std::filesystem::path staged_moktal_models_dir) {
  try {
    co_return co_await run_blocking(state.blocking, [&staged_moktal_models_dir] {
      return reclaim_orphan_engines(staged_moktal_models_dir);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(
        OrphanCleanupFailure{.text = std::string("Orphan cleanup task failed: ") + e.what()});
  }
}

std::string bracketed_pid_list(const std::vector<std::uint32_t>& pids) {
  return fmt::format("[{}]", fmt::join(pids, ", "));
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
