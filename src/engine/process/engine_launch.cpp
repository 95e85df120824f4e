/*
 * Carries a launch from its plan to a running, recorded llama-server. launch_engine orders the
 * steps: port and log first, then the cache setup and the spawn on the blocking pool, and last the
 * records that point the application at the engine. The load epoch handed in is compared with the
 * state's at the start and again under the engine child lock, so a launch whose epoch has been
 * overtaken ends before it starts a process. Once spawned, the child belongs to the state's child
 * slot, where stop_managed_llama_server finds it.
 */
#include "engine/process/engine_launch.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/plan/disk_cache_pilot.h"
#include "engine/process/engine_log_path.h"
#include "engine/process/engine_port.h"
#include "engine/process/engine_stop.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr const char* kCancelled = "Model load cancelled before engine launch.";

// Truncating the file keeps an earlier launch's lines from being read as this one's. The folder
// creation's error is not looked at, because a folder that is still missing makes the open fail,
// and that is reported.
Result<void> empty_log(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return fail(fmt::format("Cannot create llama-server log: {}", std::strerror(errno)));
  }
  return {};
}

// Settles the groups that depend on the file system: the disk-cache pilot's flags and the
// slot folder (made with its parents; left out when it cannot be). Answers the pilot's note.
// Blocking (the build's --help run, disk query, folder creation).
std::optional<DiskCachePilotNote> settle_cache_groups(EngineLaunchInputs& inputs,
                                                      const platform::DiskFreeQuery& disk_free) {
  // Serves only to collect the pilot's flags: its arguments are moved into the inputs and the rest
  // is dropped, while the real command is built later from those inputs.
  platform::ProcessSpec pilot;
  auto note = run_disk_cache_pilot(pilot, inputs.executable, inputs.qwen36,
                                   inputs.plan.prompt_cache_ram_mib, disk_free);
  inputs.disk_cache_args = std::move(pilot.args);
  if (slot_cache_enabled()) {
    auto directory = slot_cache_dir();
    std::error_code error;
    // The comma expression creates the folder first and then tests the error, so the slot folder
    // is set only when creation succeeded. Otherwise the launch goes on without it.
    if (directory && (std::filesystem::create_directories(*directory, error), !error)) {
      inputs.slot_save_dir = std::move(*directory);
    }
  }
  return note;
}

// What the spawn under the child lock found: a started child's pid, or a prior child to stop.
using SpawnStep = std::optional<std::uint32_t>;

// Has three outcomes: an error, a pid when the child was started and recorded, and a success
// holding an empty value when another child occupies the slot. The last tells spawn_recorded to
// stop that child and try again.
Result<SpawnStep> spawn_unless_occupied(core::RuntimeState& state, std::uint64_t epoch,
                                        const platform::ProcessSpec& command) {
  auto step =
      state.llama_child.with([&](std::optional<core::ChildProcessSlot>& slot) -> Result<SpawnStep> {
        // The check needs the lock: an epoch advanced before it prevents the spawn, and whoever
        // advances it later finds the new child in the slot once the lock is free.
        if (state.load_epoch.load() != epoch) {
          return fail(kCancelled);
        }
        if (slot && slot->process) {
          return SpawnStep{};
        }
        auto child = platform::spawn_process(command);
        if (!child) {
          return fail("Failed to start llama-server: " + child.error());
        }
        const auto pid = (*child)->pid();
        // Recorded before the lock is released, so no other holder of the lock can miss a child
        // that is already running.
        slot = core::ChildProcessSlot{.process = std::move(*child)};
        return SpawnStep{pid};
      });
  // Two results are nested here: the outer one fails when the lock cannot be taken, the inner one
  // is the lambda's own answer and is passed on as it is.
  if (!step) {
    return fail(step.error());
  }
  return std::move(*step);
}

// Spawns under the engine child lock; a child recorded there is stopped and reaped first
// (outside the lock, which stop_managed_llama_server takes itself) and the slot looked at
// again. Blocks.
Result<std::uint32_t> spawn_recorded(core::RuntimeState& state, std::uint64_t epoch,
                                     const platform::ProcessSpec& command) {
  // Another launch may fill the slot between the stop and the next look, hence a loop and not a
  // single retry. Each pass compares the epoch again, so an overtaken launch leaves with the
  // cancel text.
  for (;;) {
    auto step = spawn_unless_occupied(state, epoch, command);
    if (!step) {
      return fail(step.error());
    }
    if (*step) {
      return **step;
    }
    if (auto stopped = stop_managed_llama_server(state); !stopped) {
      return fail(stopped.error());
    }
  }
}

Result<void> publish_engine(core::RuntimeState& state, const ModelFileInfo& model,
                            const std::filesystem::path& executable, std::uint16_t port) {
  if (!state.selected_model.set(model)) {
    return fail("Model state lock failed");
  }
  auto configured = state.backend_config.write([&](core::BackendConfig& config) {
    // The tandrel2 mode survives a launch; every other mode becomes local. The address, model name
    // and executable are replaced in both cases.
    if (config.mode != core::BackendMode::tandrel2) {
      config.mode = core::BackendMode::local;
    }
    config.base_url = fmt::format("http://127.0.0.1:{}/v1", port);
    config.model = model.name;
    config.llama_server_path = core::path_to_utf8_lossy(executable);
  });
  if (!configured) {
    return fail("Config lock failed");
  }
  return {};
}

}  // namespace

boost::asio::awaitable<Result<LaunchedEngine>> launch_engine(
    std::shared_ptr<core::RuntimeState> state_ptr, EngineLaunchInputs inputs, ModelFileInfo model,
    std::uint64_t load_epoch, std::string request_id) {
  // The coroutine's own shared pointer keeps the state alive across each suspension, which this
  // reference and the lambdas below rely on.
  core::RuntimeState& state = *state_ptr;
  state.model_loaded.store(0, std::memory_order_relaxed);
  core::emit_runtime_progress(
      state, "Starting model", 95,
      fmt::format("Launching llama-server for {}", core::path_to_utf8_lossy(inputs.model_path)));
  if (state.load_epoch.load() != load_epoch) {
    co_return fail(kCancelled);
  }
  auto port = pick_free_engine_port();
  if (!port) {
    co_return fail(port.error());
  }
  if (auto written = state.engine_port.write(*port); !written) {
    co_return fail(written.error());
  }
  auto log_path = engine_log_path();
  if (!log_path) {
    co_return fail("Cannot create llama-server log: " + log_path.error());
  }
  if (auto emptied = empty_log(*log_path); !emptied) {
    co_return fail(emptied.error());
  }
  // The port, the cache flags and the slot folder must all be in the inputs before
  // build_engine_command reads them.
  inputs.port = *port;
  auto settle = [&inputs, &state] { return settle_cache_groups(inputs, state.disk_free_bytes); };
  if (auto note = co_await run_blocking(state.blocking, std::move(settle))) {
    core::push_inference_event(
        state,
        core::InferenceLogEntry(
            request_id, note->level == "info" ? core::LogLevel::info : core::LogLevel::warning,
            "disk_cache_trial", std::move(note->message)));
  }
  auto command = build_engine_command(inputs);
  // Both streams go to the same file, so the log tail shows standard output and standard error
  // together.
  command.stdout_mode = platform::StreamMode::file;
  command.stderr_mode = platform::StreamMode::file;
  command.stdout_file = *log_path;
  command.stderr_file = *log_path;
  // The lease has to be attached to the command before the spawn, while this launch still holds
  // it.
  if (inputs.gpu_lease) {
    share_gpu_lease_with_child(inputs.gpu_lease, command);
  }
  auto spawn = [&state, load_epoch, &command] {
    return spawn_recorded(state, load_epoch, command);
  };
  auto pid = co_await run_blocking(state.blocking, std::move(spawn));
  // Runs before the pid is checked, so a failed spawn gives up this launch's hold as well.
  inputs.gpu_lease.reset();  // the engine holds the lease from here on
  if (!pid) {
    co_return fail(pid.error());
  }
  // Taken after the spawn returns, so the time spent stopping an earlier child is not counted.
  const auto started = std::chrono::steady_clock::now();
  core::InferenceLogEntry entry(request_id, core::LogLevel::running, "engine_start",
                                fmt::format("llama-server PID {} • port {} • engine log {}", *pid,
                                            *port, core::path_to_utf8_lossy(*log_path)));
  entry.context_window = inputs.context;
  core::push_inference_event(state, std::move(entry));
  if (auto published = publish_engine(state, model, inputs.executable, *port); !published) {
    co_return fail(published.error());
  }
  co_return LaunchedEngine{.pid = *pid, .port = *port, .log_path = *log_path, .started = started};
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
