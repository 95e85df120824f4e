/*
 * Brings the last used model back once at start-up, giving way to whatever happens first. The task
 * settles the port and the candidate on the blocking executor, announces the load, sleeps, then
 * claims the model-operation flag and keeps that claim in its own frame until the chosen restore
 * path returns. The load epoch read before the sleep ties the steps together: a moved epoch stands
 * the task down after the wait and rules out the retry after a failed first load. A Moktal
 * artifact goes to its own starter; every other file goes through the load driver with at most one
 * retry.
 */
#include "engine/background/safe_autostart.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/blocking_call.h"
#include "catalog/moktal/moktal_artifacts.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/backend_route_file.h"
#include "core/settings/model_selection_files.h"
#include "core/settings/path_text.h"
#include "engine/load/last_model_file.h"
#include "engine/load/model_load_driver.h"
#include "engine/plan/launch_mode_override.h"
#include "engine/plan/nemotron_opt_in_files.h"
#include "engine/process/engine_port.h"
#include "engine/process/orphan_cleanup_task.h"
#include "engines/moktal/moktal_candidate.h"
#include "engines/moktal/moktal_install_dirs.h"
#include "gpu/vgpu_settings_state.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStage = "safe_autostart";
// Compared as a prefix of the load's error text, so the wording decides the retry: with a
// different text, a memory refusal would take the CPU + RAM retry instead.
constexpr std::string_view kMemoryRefusal =
    "Insufficient available memory to load this GGUF safely:";
// Also a text prefix; it recognises a cancelled load even while the epoch still has its old value.
constexpr std::string_view kCancelled = "Model load cancelled";
// Floor for the recorded context only: a saved 512 is raised to 1024, a saved 8192 stays.
constexpr std::uint32_t kMinimumContext = 1024;

void report(core::RuntimeState& state, const std::string& request_id, core::LogLevel level,
            std::string message) {
  core::push_inference_event(
      state, core::InferenceLogEntry(request_id, level, kStage, std::move(message)));
}

// A config that cannot be read counts as not managed, which keeps the restore off.
bool managed_backend(const core::RuntimeState& state) {
  return state.backend_config
      .read([](const core::BackendConfig& config) {
        return core::is_managed_engine_mode(config.mode.kind());
      })
      .value_or(false);
}

// A path without a file name, such as one ending in a separator, is shown whole, so that log lines
// never carry an empty name.
std::string display_name(const fs::path& path) {
  return path.has_filename() ? core::path_to_utf8_lossy(path.filename())
                             : core::path_to_utf8_lossy(path);
}

// The model to restore with its launch settings: the launch record's, or the defaults.
std::optional<LoadedModelRequest> restore_candidate() {
  if (auto saved = load_last_model_request()) {
    saved->context = std::max(saved->context, kMinimumContext);
    return saved;
  }
  std::optional<std::string> path;
  if (auto selected = core::load_selected_model_path()) {
    path = core::path_to_utf8_lossy(*selected);
  } else {
    path = load_safe_nemotron_autorun(std::nullopt);
  }
  if (!path) {
    return std::nullopt;
  }
  // Tested before the path is moved into the request: inside the initializer the test would come
  // after the move and see a moved-from string.
  const bool moktal = catalog::path_has_moktal_extension(*path);
  return LoadedModelRequest{.model_path = std::move(*path),
                            .context = moktal ? 8192u : 65536u,
                            .parallel_slots = 1,
                            .flash_attention = true,
                            .speculative_decoding = false,
                            .speculative_mode = "none",
                            .draft_model_path = {},
                            .draft_tokens = 0,
                            .performance_mode = "speed"};
}

// A free engine port into the state; a new one also moves the base URL and the saved route.
void take_engine_port(core::RuntimeState& state) {
  // Without a free port the state keeps its old port and route, and the restore still goes on.
  const auto picked = pick_free_engine_port();
  if (!picked) {
    return;
  }
  // The old port is read before it is overwritten so the two can be compared. Picking the same
  // port again ends here with the route untouched; an old port that could not be read counts as a
  // change.
  const auto before = state.engine_port.read();
  if (!state.engine_port.write(*picked) || (before && *before == *picked)) {
    return;
  }
  // The lambda returns a copy of the updated config, so the route file is saved after the write
  // access has ended.
  const auto config = state.backend_config.write([&](core::BackendConfig& c) {
    c.base_url = core::engine_base_url(*picked);
    return c;
  });
  if (config) {
    (void)core::save_backend_route(*config);
  }
}

// The checks after the wait; the claim of the model-operation flag when all pass.
std::optional<core::LoadBusyClaim> stand_down_or_claim(core::RuntimeState& state,
                                                       std::uint64_t epoch) {
  if (!core::autoload_saved_model_enabled() || !managed_backend(state) ||
      state.model_loaded.load(std::memory_order_relaxed) != 0 ||
      state.active_requests.load() != 0) {
    return std::nullopt;
  }
  auto claim = state.try_claim_load_busy();
  if (!claim) {
    return std::nullopt;
  }
  // Checked with the claim already held, so no other holder of the flag can change the model in
  // between. Returning empty from here destroys the local claim and so releases the flag. With
  // epoch 7 before the wait and 8 now, the restore stands down.
  const bool selected =
      state.selected_model
          .read([](const std::optional<ModelFileInfo>& model) { return model.has_value(); })
          .value_or(false);
  if (selected || state.load_epoch.load() != epoch) {
    return std::nullopt;
  }
  return claim;
}

// Starts the artifact only when its path equals the candidate's. The comparison is element by
// element without normalising, so another spelling of the same file is refused too. `launch` and
// `name` refer to the caller's frame and hold because the caller awaits this coroutine.
boost::asio::awaitable<void> restore_moktal(std::shared_ptr<core::RuntimeState> state,
                                            const LoadedModelRequest& launch,
                                            const std::string& name) {
  const std::string request_id = state->next_request_id();
  const fs::path pinned = co_await run_blocking(state->blocking, [] {
    return engines::moktal_candidate_model_file(engines::load_moktal_install_dirs());
  });
  if (fs::path(launch.model_path) != pinned) {
    report(*state, request_id, core::LogLevel::warning,
           fmt::format("Boot restore skipped: {} is not the pinned Moktal candidate; press Load "
                       "in Models.",
                       name));
    co_return;
  }
  // The caller holds load_busy for the whole restore.
  const auto started = co_await engines::start_moktal_candidate(
      state, engines::moktal_restart_context(launch.context), true);
  if (started) {
    report(*state, request_id, core::LogLevel::success,
           fmt::format("Startup restore of {} completed.", name));
  } else {
    report(*state, request_id, core::LogLevel::error,
           fmt::format("Startup restore of {} failed: {}", name, started.error()));
  }
}

// Copies the launch into the request, which leaves the caller's intact for a second attempt.
boost::asio::awaitable<Result<std::string>> drive_load(std::shared_ptr<core::RuntimeState> state,
                                                       const LoadedModelRequest& launch,
                                                       const std::string& request_id,
                                                       LoadTiming waits) {
  ModelLoadRequest load{.launch = launch,
                        .request_id = request_id,
                        .load_epoch = state->load_epoch.load(),
                        .waits = waits};
  co_return co_await drive_model_load(state, std::move(load));
}

// The one retry after a failed first load; none when the first failure stands.
boost::asio::awaitable<std::optional<Result<std::string>>> retry_once(
    std::shared_ptr<core::RuntimeState> state, const LoadedModelRequest& launch,
    const std::string& request_id, const std::string& failure, LoadTiming waits) {
  if (failure.starts_with(kMemoryRefusal)) {
    // A memory refusal can only change once memory has been freed, so the load is repeated only if
    // the cleanup stopped something. A failed cleanup and an empty list end alike: the empty
    // result leaves the first error standing.
    const auto orphans = co_await reclaim_orphan_engines_task(*state);
    if (!orphans || orphans->empty()) {
      report(*state, request_id, core::LogLevel::info,
             "CPU fallback skipped: combined RAM and VRAM capacity already rejected this GGUF.");
      co_return std::nullopt;
    }
    report(*state, request_id, core::LogLevel::warning,
           fmt::format("Reclaimed orphaned engine PID(s) {}; retrying startup load once.",
                       bracketed_pid_list(*orphans)));
    co_return co_await drive_load(state, launch, request_id, waits);
  }
  report(*state, request_id, core::LogLevel::warning,
         "GPU placement was not available at startup; retrying the same GGUF on CPU + RAM.");
  // Has to be a named object: it lives in this frame until the awaited load has finished, while a
  // temporary would drop the override before the load began.
  const LaunchModeOverride cpu_ram(state->load_fallback, 2);
  co_return co_await drive_load(state, launch, request_id, waits);
}

boost::asio::awaitable<void> restore_gguf(std::shared_ptr<core::RuntimeState> state,
                                          const LoadedModelRequest& launch, const std::string& name,
                                          std::uint64_t epoch, LoadTiming waits) {
  const std::string request_id = state->next_request_id();
  // Read for the log text only; the load request does not carry it.
  const gpu::VgpuConfig config = gpu::vgpu_config_or_default(*state);
  report(*state, request_id, core::LogLevel::info,
         fmt::format("Restoring the last loaded model {} at {} context using the saved GPU "
                     "policy (mode={}); the loader picks GPU or CPU/RAM from the live thermal "
                     "state.",
                     name, launch.context, config.mode));
  auto outcome = co_await drive_load(state, launch, request_id, waits);
  // An Unload or another model operation during the first load cancelled the restore: it
  // ends with that load's text and loads nothing more.
  const bool cancelled =
      state->load_epoch.load() != epoch || (!outcome && outcome.error().starts_with(kCancelled));
  // A first load that succeeded although the epoch moved is still reported as completed; the
  // cancelled flag only blocks the retry.
  if (!outcome && !cancelled) {
    // A retry's result replaces the first one even when it is another failure, so the final entry
    // names the later error.
    if (auto retried = co_await retry_once(state, launch, request_id, outcome.error(), waits)) {
      outcome = std::move(*retried);
    }
  }
  if (outcome) {
    report(*state, request_id, core::LogLevel::success,
           fmt::format("Startup restore of {} completed: {}", name, *outcome));
  } else {
    report(*state, request_id, core::LogLevel::error,
           fmt::format("Startup restore of {} failed: {}", name, outcome.error()));
  }
}

}  // namespace

boost::asio::awaitable<void> safe_autostart_task(std::shared_ptr<core::RuntimeState> state,
                                                 Timing timing, LoadTiming waits) {
  // Asked before the orphan cleanup and the port change, so an unmanaged backend sees neither, and
  // asked again after the wait because both settings can change meanwhile.
  if (!managed_backend(*state) || !core::autoload_saved_model_enabled()) {
    co_return;
  }
  // Comes before the port pick, so that a port held by a leftover engine may be free again by
  // then. A failed cleanup does not stop the restore.
  const auto orphans = co_await reclaim_orphan_engines_task(*state);
  if (orphans && !orphans->empty()) {
    report(*state, state->next_request_id(), core::LogLevel::warning,
           fmt::format("Reclaimed orphaned engine PID(s) {} left by a previous session before "
                       "startup load.",
                       bracketed_pid_list(*orphans)));
  }
  // The port probe, the route file and the record files stay off the io thread.
  auto settle = [&state] {
    take_engine_port(*state);
    return restore_candidate();
  };
  // The lambda refers to this frame's `state`, which stays alive because the coroutine is
  // suspended here until the work is done.
  const auto launch = co_await run_blocking(state->blocking, std::move(settle));
  // With nothing to restore, the port and route changes made above stay in place.
  if (!launch) {
    co_return;
  }
  const std::string name = display_name(launch->model_path);
  // Read before the progress text offers Unload, so that even an immediate Unload shows up as a
  // changed epoch.
  const std::uint64_t epoch = state->load_epoch.load();
  core::emit_runtime_progress(
      *state, "Loading last model", 2,
      fmt::format("Restoring {} at {} context. Press Unload to cancel.", name, launch->context));
  boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor, timing.autostart_delay);
  co_await wait.async_wait(boost::asio::use_awaitable);
  const auto claim = stand_down_or_claim(*state, epoch);
  if (!claim) {
    co_return;
  }
  if (catalog::path_has_moktal_extension(launch->model_path)) {
    co_await restore_moktal(state, *launch, name);
  } else {
    co_await restore_gguf(state, *launch, name, epoch, waits);
  }
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
