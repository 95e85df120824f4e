#include "engine/load/llama_runtime_readiness.h"

#include <utility>

#include "base/blocking_call.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/process/llama_server_exe.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace fs = std::filesystem;

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame
// (its awaitable_frame_base operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Result<fs::path>> ensure_llama_server_executable(
    std::shared_ptr<core::RuntimeState> state, catalog::RuntimeInstallOptions install) {
  auto configured = state->backend_config.read(
      [](const core::BackendConfig& config) { return config.llama_server_path; });
  if (!configured) {
    co_return fail("Config lock failed");
  }
  if (auto engine = co_await run_blocking(state->blocking,
                                          [&] { return resolve_llama_server_exe(*configured); })) {
    core::emit_runtime_progress(*state, "Using cached llama.cpp runtime", 94,
                                "Found installed executable at " +
                                    core::path_to_utf8_lossy(*engine) +
                                    " \u2014 no runtime download");
    co_return std::move(*engine);
  }
  co_return co_await catalog::ensure_llama_runtime(std::move(state), std::move(install));
}
#pragma GCC diagnostic pop

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
