#include "engine/load/stop_local_model.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "engine/process/available_physical_ram.h"
#include "engine/process/engine_stop.h"
#include "engine/process/orphan_cleanup_task.h"
#include "engines/manual_unload.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr double kBytesPerGib = 1024.0 * 1024.0 * 1024.0;

std::string unload_message(std::optional<std::uint32_t> stopped, const OrphanCleanup& orphans) {
  const auto ram = available_physical_ram();
  const double gib = ram.ok ? static_cast<double>(ram.bytes) / kBytesPerGib : 0.0;
  const bool any_orphan = orphans && !orphans->empty();
  if (!stopped && !any_orphan) {
    return fmt::format(
        "No Vellumo-managed engine was running; nothing to unload. RAM available {:.2f} GiB", gib);
  }
  return fmt::format(
      "Unloaded engine PID {} • old orphan PIDs {} • RAM currently available {:.2f} GiB",
      stopped ? std::to_string(*stopped) : std::string("none"),
      bracketed_pid_list(orphans ? *orphans : std::vector<std::uint32_t>{}), gib);
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> stop_local_model(
    std::shared_ptr<core::RuntimeState> state, Timing timing) {
  const auto config = state->backend_config.get();
  if (!config) {
    co_return fail("Config lock failed");
  }
  if (config->mode == core::BackendMode::brambledex) {
    const auto unloaded = co_await engines::run_manual_unload_task(state, timing);
    if (!unloaded) {
      co_return fail(unloaded.error());
    }
    co_return nlohmann::ordered_json();
  }
  state->load_epoch.fetch_add(1);
  auto stop = [&state] { return stop_managed_llama_server(*state); };
  const auto stopped = co_await run_blocking(state->blocking, std::move(stop));
  if (!stopped) {
    co_return fail(stopped.error());
  }
  const auto orphans = co_await reclaim_orphan_engines_task(*state);
  if (*stopped || (orphans && !orphans->empty())) {
    boost::asio::steady_timer settle(co_await boost::asio::this_coro::executor,
                                     timing.unload_memory_settle);
    co_await settle.async_wait(boost::asio::use_awaitable);
  }
  const std::string message = unload_message(*stopped, orphans);
  const std::string request_id = state->next_request_id();
  core::push_inference_event(
      *state, core::InferenceLogEntry(request_id, core::LogLevel::info, "model_unload", message));
  core::emit_runtime_progress(*state, "Model unloaded", 100, message);
  if (!orphans) {
    core::push_inference_event(*state, core::InferenceLogEntry::warning(
                                           request_id, "engine_cleanup", orphans.error().text));
  }
  co_return nlohmann::ordered_json();
}

boost::asio::awaitable<core::CommandAnswer> stop_local_model_command(core::CommandContext& context,
                                                                     nlohmann::json) {
  // The host keeps the state alive for the whole run, so the command may share it unowned.
  return stop_local_model(
      std::shared_ptr<core::RuntimeState>(std::shared_ptr<void>(), &context.state));
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
