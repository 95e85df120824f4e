/*
 * Starts the Fenn4 engine or reports on it, in two stages. The health probe comes first and
 * settles the answer whenever something responds on the port, be it the expected engine or a
 * stranger. Only when nothing answers does the work move to the blocking pool, where the
 * owned-child slot decides under its lock. A start fills that slot after a successful spawn; both
 * operations empty it once they find that the child has exited.
 */
#include "engines/fenn4/fenn4_engine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/blocking_call.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/process/engine_port.h"
#include "engines/fenn4/fenn4_health.h"
#include "engines/fenn4_autostart.h"
#include "engines/fenn4/fenn4_launch.h"
#include "engines/fenn4/fenn4_vram.h"
#include "platform/files/known_folders.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

namespace fs = std::filesystem;
using Slot = std::optional<core::ChildProcessSlot>;

// Inclusive bound: 15000 MiB free passes and 14999 is refused. The refusal text in check_free_vram
// repeats the number, so change both together.
constexpr std::uint64_t kRequiredFreeMib = 15000;
constexpr char kLogName[] = "fenn4-managed.log";

std::string display(const fs::path& path) { return core::path_to_utf8_lossy(path); }

// Flattens a result of work done under a lock: the lock's own failure or the work's.
Result<std::string> flatten(std::expected<Result<std::string>, std::string> locked) {
  // Two layers of failure meet here: the outer one means the lock was not obtained and the work
  // did not run, the inner one is the outcome of the work itself.
  if (!locked) return fail(std::move(locked.error()));
  return std::move(*locked);
}

// Whether something holds 127.0.0.1:8132 (a listener there binds and is dropped at once).
bool fenn4_port_taken() {
  // The context is not run; it only supplies the executor the bind test needs.
  boost::asio::io_context probe_context;
  const boost::asio::ip::tcp::endpoint address(boost::asio::ip::address_v4::loopback(), kFenn4Port);
  return !engine::probe_port_bindable(probe_context.get_executor(), address);
}

Result<void> check_prerequisites(const Fenn4Install& install) {
  for (const fs::path* path :
       {&install.executable, &install.dexarn_dir, &install.cuda_toolkit_dir}) {
    std::error_code error;
    // A setting that is absent arrives as an empty path and is refused before the disk is asked.
    // The error_code overload keeps exists from throwing, so a path that cannot be inspected also
    // counts as missing.
    if (path->empty() || !fs::exists(*path, error)) {
      return fail(fmt::format("Fenn4 prerequisite missing: {}", display(*path)));
    }
  }
  std::error_code error;
  // Requires the model's file and not just its folder; a folder that is itself named model.json
  // fails too.
  if (!fs::is_regular_file(install.model_dir / "model.json", error)) {
    return fail(fmt::format("Fenn4 model missing: {}", display(install.model_dir)));
  }
  return {};
}

Result<void> check_free_vram() {
  const auto free_mib = query_free_vram_mib();
  if (!free_mib) return fail(free_mib.error());
  if (*free_mib < kRequiredFreeMib) {
    return fail(fmt::format("P100 has only {} MiB free VRAM; 15000 MiB required for safe startup",
                            *free_mib));
  }
  return {};
}

// The log, created in its folder when missing and opened for appending once here, so that a
// file that cannot be written is told apart from a program that cannot start.
Result<fs::path> prepare_log(const Fenn4Install& install) {
  const fs::path folder = fenn4_log_folder(install);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail(fmt::format("Cannot create Fenn4 log directory: {}", error.message()));
  }
  const fs::path log = folder / kLogName;
  // Append mode keeps the output of earlier runs. The stream closes on return, before the engine
  // is given the same path.
  std::ofstream opened(log, std::ios::app | std::ios::binary);
  if (!opened) {
    return fail(fmt::format("Cannot open Fenn4 startup log {}: {}", display(log),
                            std::generic_category().message(errno)));
  }
  return log;
}

// Steps after the owned-child check: an empty slot gets a new engine.
Result<std::string> spawn_into(Slot& slot) {
  // The health probe reports a timeout as absent too, so a process may hold the port without
  // answering. Starting then would give an engine that cannot listen there.
  if (fenn4_port_taken()) {
    return fail("Port 8132 is occupied but does not respond as Fenn4; will not start a duplicate");
  }
  // The settings are read again for each start, so an edited engine-install.json takes effect
  // without restarting the application.
  const Fenn4Install install = fenn4_install(load_engine_install_settings());
  if (auto checked = check_prerequisites(install); !checked) return fail(checked.error());
  if (auto checked = check_free_vram(); !checked) return fail(checked.error());
  const auto log = prepare_log(install);
  if (!log) return fail(log.error());
  auto child =
      platform::spawn_process(fenn4_process_spec(install, platform::env_value("PATH"), *log));
  if (!child) {
    return fail(fmt::format("Cannot launch Fenn4: {}", child.error()));
  }
  // The pid is read before the next line moves the process into the slot, after which child no
  // longer holds it.
  const std::uint32_t pid = (*child)->pid();
  // The slot is filled only here, so every failure above leaves it empty and a later start can try
  // again.
  slot = core::ChildProcessSlot{std::move(*child)};
  return fmt::format("Loading: Vellumo started Fenn4 PID {}; first load may take several minutes",
                     pid);
}

// The start's work under the slot lock, on the blocking pool.
Result<std::string> start_owned(core::RuntimeState& state) {
  return flatten(state.fenn4_child.with([](Slot& slot) -> Result<std::string> {
    // try_wait has three outcomes: an error, no value while the child runs, or its exit. A running
    // child ends the start here even though the port does not answer yet, because it may still be
    // on its way to listening.
    if (slot && slot->process) {
      const auto exited = slot->process->try_wait();
      if (!exited) return fail(fmt::format("Fenn4 child status failed: {}", exited.error()));
      if (!*exited) return std::string("Loading: Vellumo-managed Fenn4 is initializing");
    }
    // Drops the exited child before trying anew. If the new start then fails, the status reports
    // that Fenn4 is not running, not the old exit.
    slot.reset();
    return spawn_into(slot);
  }));
}

// The status's work under the slot lock, on the blocking pool.
Result<std::string> owned_status(core::RuntimeState& state) {
  return flatten(state.fenn4_child.with([](Slot& slot) -> Result<std::string> {
    // A slot without a process is treated like an empty one and cleared.
    if (!slot || !slot->process) {
      slot.reset();
      return fail("Fenn4 is not running. Click Connect to start it.");
    }
    // Taken first because the reset below destroys the process, while the exit message still needs
    // its pid.
    const std::uint32_t pid = slot->process->pid();
    const auto exited = slot->process->try_wait();
    if (!exited) return fail(fmt::format("Cannot inspect Fenn4 PID {}: {}", pid, exited.error()));
    if (!*exited)
      return fmt::format("Loading: Vellumo-managed Fenn4 PID {} is still starting", pid);
    // Emptying the slot makes the exit a one-time report: the next status finds no child and asks
    // the user to click Connect.
    slot.reset();
    const Fenn4Install install = fenn4_install(load_engine_install_settings());
    return fail(fmt::format(
        "Fenn4 PID {} exited during startup ({}). Automatic retry disabled; click Connect to "
        "retry. See %LOCALAPPDATA%\\Vellumo\\fenn4-managed.log and {}\\p100-engine.log",
        pid, platform::describe_exit(**exited), display(install.dexarn_dir)));
  }));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> start_managed_fenn4(core::RuntimeState& state) {
  // The mode is checked before any request goes out. The status below has no such check and
  // answers in every mode.
  const auto selected = state.backend_config.read(selected_engine_is_fenn4);
  if (!selected) co_return fail("Backend lock failed");
  if (!*selected) co_return fail("Select Fenn4 managed mode before starting its engine");
  const auto health = co_await probe_fenn4_health(state);
  if (!health) co_return fail(health.error());
  // This branch does not look at the slot, so the application's own child also gets the "existing"
  // text once it answers /health while loading.
  if (*health == Fenn4Health::not_loaded) {
    co_return std::string("Loading: existing Fenn4 engine is initializing");
  }
  if (*health == Fenn4Health::loaded) {
    co_return std::string("Ready: Fenn4 120B on P100 (64K); using existing service");
  }
  // Only absent reaches this point. The lambda holds state by reference, so state must outlive the
  // awaited work.
  co_return co_await run_blocking(state.blocking, [&state] { return start_owned(state); });
}

boost::asio::awaitable<Result<std::string>> fenn4_backend_status(core::RuntimeState& state) {
  const auto health = co_await probe_fenn4_health(state);
  if (!health) co_return fail(health.error());
  if (*health == Fenn4Health::not_loaded) co_return std::string("Loading: Fenn4 is initializing");
  if (*health == Fenn4Health::loaded) co_return std::string("Ready: Fenn4 120B on P100 (64K)");
  // With no answer on the port, the slot tells a child that is still starting from one that exited
  // or was not started.
  co_return co_await run_blocking(state.blocking, [&state] { return owned_status(state); });
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
