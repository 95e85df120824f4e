#include "engines/brambledex_start.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/blocking_call.h"
#include "base/json_strict.h"
#include "catalog/runtime_idle.h"
#include "core/diagnostics.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_settings_store.h"
#include "engine/plan/dsh_client_profile.h"
#include "engines/brambledex_launch.h"
#include "engines/brambledex_probe.h"
#include "engines/brambledex_runner_liveness.h"
#include "engines/owned_engine_stop.h"
#include "platform/process/listener_owner.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

constexpr std::string_view kCommand = "start_brambledex_runtime";
constexpr std::uint16_t kRunnerPort = 51436;
constexpr std::uint32_t kRunnerContext = 65536;
constexpr const char* kOccupied = "BrambleDex internal port 51436 is occupied";
constexpr const char* kAlreadyReady = "BrambleDex is already ready";

struct StartArgs {
  std::uint64_t slot_limit = 4;
  std::optional<std::uint32_t> power_limit_w;
};

// An optional argument: absent or null gives none.
template <class T>
Result<std::optional<T>> optional_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) {
    return std::nullopt;
  }
  return core::command_argument(args, kCommand, key, json_as<T>);
}

Result<StartArgs> read_start_args(const nlohmann::json& args) {
  const auto power = optional_argument<std::uint32_t>(args, "powerLimitW");
  if (!power) return fail(power.error());
  const auto slots = optional_argument<std::uint64_t>(args, "slotLimit");
  if (!slots) return fail(slots.error());
  if (*power && (**power < 1 || **power > 1000)) return fail("Invalid P100 power limit");
  const std::uint64_t slot_limit = slots->value_or(4);
  if (slot_limit < 1 || slot_limit > 4) return fail("Select 1 to 4 active slots");
  return StartArgs{.slot_limit = slot_limit, .power_limit_w = *power};
}

// The progress of a starting runner from its detail line.
std::uint8_t starting_percent(std::string_view detail) {
  if (detail.starts_with("Text and Vision warmed")) return 95;
  if (detail.starts_with("Text model ready") || detail.starts_with("Candidate text model ready")) {
    return 85;
  }
  if (detail.starts_with("Loading ")) return 35;
  return 10;
}

// Whether 127.0.0.1:51436 can be bound now; the listener is closed at once.
bool runner_port_free() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor probe(context);
  boost::system::error_code error;
  probe.open(boost::asio::ip::tcp::v4(), error);
#ifndef _WIN32
  // A connection of an earlier runner lingering in TIME_WAIT does not hold the port.
  if (!error) probe.set_option(boost::asio::socket_base::reuse_address(true), error);
#endif
  if (!error) probe.bind({boost::asio::ip::make_address_v4("127.0.0.1"), kRunnerPort}, error);
  return !error;
}

// The result of work done under a lock, or the lock's failure text.
template <class T>
Result<T> under_lock(Result<Result<T>> nested) {
  if (!nested) return fail(std::move(nested.error()));
  return std::move(*nested);
}

// Under the runner, credential and configuration locks, in this order: starts the runner and
// stores it with the credentials. Answers the runner's process id.
Result<std::uint32_t> launch_runner(core::RuntimeState& state, BrambleDexLaunch launch,
                                    std::uint64_t epoch, std::uint64_t slot_limit) {
  return under_lock(state.runtime_child.with([&](std::optional<core::ChildProcessSlot>& held) {
    return under_lock(state.runtime_token.with([&](std::optional<std::string>& token) {
      return under_lock(
          state.backend_config.write([&](core::BackendConfig& config) -> Result<std::uint32_t> {
            if (held && held->process) return fail("BrambleDex already starting");
            if (state.runtime_change_counter.load() != epoch) return fail("Load cancelled");
            auto child = platform::spawn_process(launch.spec);
            if (!child) return fail("Cannot start BrambleDex: " + child.error());
            const std::uint32_t pid = (*child)->pid();
            core::record_diagnostic_event("runtime_started",
                                          {{"runner_pid", pid}, {"slot_limit", slot_limit}});
            held = core::ChildProcessSlot{std::move(*child)};
            token = std::move(launch.maintenance_credential);
            config.api_key = std::move(launch.desktop_credential);
            return pid;
          }));
    }));
  }));
}

// The runner stop on the blocking pool; its own failure is left to the next stop.
boost::asio::awaitable<void> stop_runner(core::RuntimeState& state, const Timing& timing) {
  (void)co_await run_blocking(state.blocking, [&] { return stop_runtime_process(state, timing); });
}

boost::asio::awaitable<void> pause(std::chrono::milliseconds length) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// One readiness probe of the runner `pid`. The runner is asked with the credential only while
// the listener on its port is its own; before it listens, its log tells how far it is.
boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_own_runner(core::RuntimeState& state,
                                                                         std::uint32_t pid,
                                                                         const Timing& timing) {
  const auto owner = co_await run_blocking(
      state.blocking, [pid] { return platform::loopback_listener_owner(kRunnerPort, pid); });
  if (!owner) co_return fail(owner.error());
  if (*owner == platform::ListenerOwner::other) {
    // A runner that has just ended may still show its listener without its descriptors.
    const auto alive =
        co_await run_blocking(state.blocking, [&state] { return brambledex_runner_alive(state); });
    if (!alive) co_return fail(alive.error());
    if (*alive) co_return fail(kOccupied);
  }
  const auto use = *owner == platform::ListenerOwner::group ? BrambleDexProbeUse::status
                                                            : BrambleDexProbeUse::log_only;
  co_return co_await probe_brambledex_runtime(state, timing.brambledex_status_probe, use);
}

// Steps after the launch: waits until the runner is ready. Answers its ready detail; every
// failure but a cancellation or a probe error has stopped the runner.
boost::asio::awaitable<Result<std::string>> await_runner_ready(core::RuntimeState& state,
                                                               std::uint32_t pid,
                                                               std::uint64_t epoch,
                                                               std::uint64_t slot_limit,
                                                               Timing timing) {
  const auto deadline = std::chrono::steady_clock::now() + timing.brambledex_ready_deadline;
  const auto cancelled = [&] { return state.runtime_change_counter.load() != epoch; };
  for (;;) {
    if (cancelled()) co_return fail("Load cancelled");
    auto status = co_await probe_own_runner(state, pid, timing);
    // A stop during the probe has ended this runner: what the probe saw of it is moot.
    if (cancelled()) co_return fail("Load cancelled");
    if (!status && status.error() == kOccupied) {
      co_await stop_runner(state, timing);
    }
    if (!status) co_return fail(std::move(status.error()));
    if (status->ready) {
      if (status->active_slot_limit == slot_limit) co_return std::move(status->detail);
      co_await stop_runner(state, timing);
      co_return fail("Native active slot limit did not match the selected value");
    }
    if (status->phase == "error" || status->phase == "stopped" ||
        std::chrono::steady_clock::now() >= deadline) {
      co_await stop_runner(state, timing);
      co_return fail(std::move(status->detail));
    }
    core::emit_runtime_progress(state, "BrambleDex starting", starting_percent(status->detail),
                                status->detail);
    co_await pause(timing.brambledex_ready_poll);
  }
}

// A verified start: the context window of the runner, the DSH client profile, "Model ready".
boost::asio::awaitable<Result<std::string>> finish_ready_start(core::RuntimeState& state,
                                                               std::string detail) {
  if (!state.context_window.set(kRunnerContext)) co_return fail("Context lock failed");
  const std::string sync_id = state.next_request_id();
  co_await run_blocking(state.blocking, [&] {
    engine::sync_dsh_client_profile(state, sync_id, "brambledex-lab", kRunnerContext);
  });
  core::emit_runtime_progress(state, "Model ready", 100, detail);
  co_return std::move(detail);
}

// Steps 4 to 21 of a start: the result text, or the failure text.
boost::asio::awaitable<Result<std::string>> start_runner(core::RuntimeState& state, StartArgs args,
                                                         Timing timing) {
  const auto config = state.backend_config.get();
  if (!config) co_return fail(config.error());
  if (config->mode != core::BackendMode::brambledex) co_return fail("Select BrambleDex first");
  if (auto idle = catalog::require_runtime_idle(state); !idle) co_return fail(idle.error());
  if (state.load_busy.load() != 0) co_return fail("Wait for the model load to finish.");
  const auto claim = state.try_claim_load_busy();
  if (!claim) co_return fail("Another model operation is in progress");
  const std::uint64_t epoch = state.runtime_change_counter.load();
  const auto current = co_await probe_brambledex_runtime(state, timing.brambledex_status_probe);
  if (!current) co_return fail(current.error());
  if (current->ready) co_return kAlreadyReady;
  if (!runner_port_free()) co_return fail(kOccupied);
  auto launch = co_await run_blocking(state.blocking, [&] {
    return prepare_brambledex_launch(state, args.slot_limit, args.power_limit_w);
  });
  if (!launch) co_return fail(std::move(launch.error()));
  const auto pid = launch_runner(state, std::move(*launch), epoch, args.slot_limit);
  if (!pid) co_return fail(pid.error());
  auto detail = co_await await_runner_ready(state, *pid, epoch, args.slot_limit, timing);
  if (!detail) co_return fail(std::move(detail.error()));
  co_return co_await finish_ready_start(state, std::move(*detail));
}

void log_outcome(core::RuntimeState& state, const std::string& request_id, core::LogLevel level,
                 const char* stage, std::string message) {
  core::push_inference_event(state,
                             core::InferenceLogEntry(request_id, level, stage, std::move(message)));
}

// The decision provider is started ahead of its first use when the router is set to rank
// tools on its own.
boost::asio::awaitable<void> prewarm_decision_provider(core::RuntimeState& state,
                                                       const std::string& request_id) {
  const auto settings = decision::current_decision_settings();
  if (!settings.enabled || !settings.automatic || !settings.auto_tool_ranking ||
      settings.profile == "performance") {
    co_return;
  }
  const auto endpoint = co_await run_blocking(
      state.blocking, [] { return decision::ensure_decision_provider(true); });
  log_outcome(state, request_id, core::LogLevel::info, "decision_prewarm",
              "Dedicated System 1 prewarm: " +
                  (endpoint ? std::string("DECISION_PROVIDER_PRESENT") : endpoint.error()));
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> start_brambledex_runtime(core::RuntimeState& state,
                                                                     nlohmann::json args,
                                                                     Timing timing) {
  const auto start = read_start_args(args);
  if (!start) co_return fail(start.error());
  const std::string request_id = state.next_request_id();
  auto outcome = co_await start_runner(state, *start, timing);
  if (!outcome) {
    core::emit_runtime_progress(state, "Model load failed", 100, outcome.error());
    log_outcome(state, request_id, core::LogLevel::error, "model_load_failed", outcome.error());
    co_return fail(std::move(outcome.error()));
  }
  log_outcome(state, request_id, core::LogLevel::success, "model_load", *outcome);
  co_await prewarm_decision_provider(state, request_id);
  co_return nlohmann::ordered_json(std::move(*outcome));
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
