#include "engines/boot_power_command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/blocking_call.h"
#include "base/json_strict.h"
#include "base/timing.h"
#include "catalog/runtime_idle.h"
#include "core/diagnostics.h"
#include "core/runtime_state.h"
#include "engines/brambledex_probe.h"
#include "gpu/boot_power_limit.h"
#include "gpu/boot_power_settings.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

constexpr std::string_view kCommand = "configure_p100_boot_power";
constexpr const char* kUnloadFirst = "Unload the current model before changing startup power.";

using EngineSlot = Guarded<std::optional<core::ChildProcessSlot>>;

// Whether the child held in `slot` still runs, asked without waiting. Errors: "Runtime lock
// failed"; the exit query's text.
Result<bool> child_running(EngineSlot& slot) {
  auto running = slot.with(core::holds_running_child);
  if (!running) {
    return fail("Runtime lock failed");
  }
  return *running;
}

// No engine process the application owns still runs; one slot's lock at a time.
Result<void> require_no_owned_engine(core::RuntimeState& state) {
  for (EngineSlot* slot : {&state.llama_child, &state.fenn4_child, &state.runtime_child}) {
    const auto running = child_running(*slot);
    if (!running) {
      return fail(running.error());
    }
    if (*running) {
      return fail("Stop the current runtime before changing startup power.");
    }
  }
  return {};
}

// No model is loaded, BrambleDex serves none and no owned engine runs.
boost::asio::awaitable<Result<void>> require_gpu_unused(core::RuntimeState& state) {
  if (state.model_loaded.load(std::memory_order_relaxed) != 0) {
    co_return fail(kUnloadFirst);
  }
  const auto status = co_await probe_brambledex_runtime(state, Timing{}.brambledex_status_probe,
                                                        BrambleDexProbeUse::readiness);
  if (!status) {
    co_return fail(status.error());
  }
  if (status->ready) {
    co_return fail(kUnloadFirst);
  }
  co_return require_no_owned_engine(state);
}

// The task with the request and its outcome in the diagnostics log. Blocking.
Result<std::string> run_boot_power_job(std::uint32_t watts, bool remove) {
  core::record_diagnostic_event("gpu_power_setup_requested",
                                {{"watts", watts}, {"remove", remove}});
  auto outcome = gpu::configure_p100_boot_power_task(watts, remove, gpu::load_pinned_gpu_uuid());
  core::record_diagnostic_event("gpu_power_setup_completed",
                                {{"watts", watts},
                                 {"remove", remove},
                                 {"success", outcome.has_value()},
                                 {"detail", outcome ? *outcome : outcome.error()}});
  return outcome;
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> configure_p100_boot_power(core::RuntimeState& state,
                                                                      nlohmann::json args) {
  const auto watts = core::command_argument(args, kCommand, "watts", json_as<std::uint32_t>);
  if (!watts) {
    co_return fail(watts.error());
  }
  const auto remove = core::command_argument(args, kCommand, "remove", json_as<bool>);
  if (!remove) {
    co_return fail(remove.error());
  }
  if (*watts == 0 || *watts > 1000) {
    co_return fail("Invalid P100 power limit");
  }
  if (auto idle = catalog::require_runtime_idle(state); !idle) {
    co_return fail(idle.error());
  }
  if (state.load_busy.load() != 0) {
    co_return fail("Wait for the model load to finish.");
  }
  const auto claim = state.try_claim_load_busy();
  if (!claim) {
    co_return fail("Another model operation is in progress");
  }
  if (auto unused = co_await require_gpu_unused(state); !unused) {
    co_return fail(unused.error());
  }
  auto job = [watts = *watts, remove = *remove] { return run_boot_power_job(watts, remove); };
  auto outcome = co_await run_blocking(state.blocking, std::move(job));
  if (!outcome) {
    co_return fail(std::move(outcome.error()));
  }
  co_return nlohmann::ordered_json(std::move(*outcome));
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
