/*
 * Chooses the llama-server to run: a configured path that names an existing file wins, and
 * everything else falls through to the catalog's runtime installation. The configuration lock is
 * held only while the path is copied, and the disk check runs on the blocking pool.
 */
#include "engine/llama_runtime_readiness.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/blocking_call.h"
#include "core/path_text.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"

namespace vellumo::engine {

namespace fs = std::filesystem;

namespace {

// Text made only of whitespace becomes empty, which configured_engine treats like no configured
// path.
std::string trimmed(const std::string& text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The configured engine when it names an existing regular file.
std::optional<fs::path> configured_engine(const std::string& configured) {
  const std::string path = trimmed(configured);
  std::error_code error;
  // The error_code overload answers false instead of throwing, so an unreachable path also leads
  // to the catalog runtime.
  if (path.empty() || !fs::is_regular_file(core::path_from_utf8(path), error)) {
    return std::nullopt;
  }
  return core::path_from_utf8(path);
}

}  // namespace

boost::asio::awaitable<Result<fs::path>> ensure_llama_server_executable(
    std::shared_ptr<core::RuntimeState> state, catalog::RuntimeInstallOptions install) {
  auto configured = state->backend_config.read(
      [](const core::BackendConfig& config) { return config.llama_server_path; });
  if (!configured) {
    co_return fail("Config lock failed");
  }
  // Capturing `configured` by reference works because this coroutine's frame keeps it alive until
  // the awaited check has finished.
  if (auto engine = co_await run_blocking(state->blocking, [&] { return configured_engine(*configured); })) {
    core::emit_runtime_progress(*state, "Using cached llama.cpp runtime", 94,
                                "Found installed executable at " +
                                    core::path_to_utf8_lossy(*engine) +
                                    " \u2014 no runtime download");
    co_return std::move(*engine);
  }
  co_return co_await catalog::ensure_llama_runtime(std::move(state), std::move(install));
}

}  // namespace vellumo::engine
