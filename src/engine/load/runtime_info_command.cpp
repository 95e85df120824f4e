#include "engine/load/runtime_info_command.h"

#include <exception>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/blocking_call.h"
#include "base/version.h"
#include "core/settings/path_text.h"
#include "engine/load/runtime_info_json.h"
#include "engine/process/engine_log_path.h"
#include "engine/process/llama_server_exe.h"
#include "engines/brambledex_log_path.h"
#include "engines/brambledex_runner_liveness.h"

namespace vellumo::engine {

namespace {

constexpr const char* kPublicApiBase = "http://127.0.0.1:11435/v1";
constexpr std::uint16_t kDefaultEnginePort = 11436;

// The engine log's path; empty when the private temporary folder cannot be made safe.
std::string engine_log_text() {
  const auto path = engine_log_path();
  return path ? core::path_to_utf8_lossy(*path) : std::string();
}

// The llama-server child is held and has not exited; a failed exit query counts as running.
bool llama_server_running(core::RuntimeState& state) {
  return state.llama_child
      .with([](std::optional<core::ChildProcessSlot>& slot) {
        return core::holds_running_child(slot).value_or(true);
      })
      .value_or(false);
}

std::string brambledex_log_text() {
  const auto path = engines::brambledex_log_path();
  return path ? core::path_to_utf8_lossy(*path) : std::string("Vellumo/brambledex-managed.log");
}

}  // namespace

RuntimeInfo collect_runtime_info(core::RuntimeState& state) {
  RuntimeInfo info;
  info.public_api_base = kPublicApiBase;
  info.internal_llama_base =
      fmt::format("http://127.0.0.1:{}/v1", state.engine_port.read().value_or(kDefaultEnginePort));
  info.backend = state.backend_config.get().value_or(core::BackendConfig{});
  const bool brambledex = info.backend.mode == core::BackendMode::brambledex;
  if (brambledex) {
    info.backend.api_key.clear();
  }
  if (const auto selected = state.selected_model.get(); selected && *selected) {
    info.selected_model = (*selected)->path;
  }
  if (const auto loaded = state.loaded_model.get(); loaded && *loaded) {
    info.running_model = (*loaded)->model_path;
  }
  info.llama_server_found = resolve_llama_server_exe(info.backend.llama_server_path).has_value();
  info.context_window = state.context_window.get().value_or(0);
  info.model_running = brambledex ? engines::brambledex_runner_alive(state).value_or(false)
                                  : llama_server_running(state);
  info.model_ready = info.model_running && state.model_loaded.load(std::memory_order_relaxed) != 0;
  info.model_load_active = state.load_busy.load() != 0;
  info.runtime_plan = state.runtime_plan.get().value_or(std::nullopt);
  info.engine_log_path = brambledex ? brambledex_log_text() : engine_log_text();
  info.app_version = std::string(app_version());
  info.engine_name = brambledex ? "BrambleDex" : "llama.cpp";
  info.last_event_ms = state.last_event_ms.load(std::memory_order_relaxed);
  return info;
}

boost::asio::awaitable<core::CommandAnswer> get_runtime_info(core::CommandContext& context,
                                                             nlohmann::json) {
  core::RuntimeState& state = context.state;
  try {
    // The answer is made on the pool too: a small value keeps the coroutine frames small.
    co_return co_await run_blocking(context.runtime.blocking_executor(), [&] {
      return core::CommandAnswer(runtime_info_json(collect_runtime_info(state)));
    });
  } catch (const std::exception& e) {
    co_return fail(std::string("Runtime info task failed: ") + e.what());
  } catch (...) {
    co_return fail("Runtime info task failed: unknown exception");
  }
}

}  // namespace vellumo::engine
