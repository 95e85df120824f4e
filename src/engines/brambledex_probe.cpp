#include "engines/brambledex_probe.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/blocking_call.h"
#include "base/http_client/http_client.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_log_phase.h"
#include "engines/brambledex_model_report.h"
#include "engines/brambledex_runner_liveness.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engines {

namespace {

constexpr std::uint64_t kMaxBatchSlots = 4;
constexpr char kModelsUrl[] = "http://127.0.0.1:51436/v1/models";

void set_model_loaded(core::RuntimeState& state, bool loaded) {
  state.model_loaded.store(loaded ? 1 : 0, std::memory_order_relaxed);
}

bool valid_capacity(const BrambleDexModelReport& report) {
  return report.batch_slots >= 1 && report.batch_slots <= kMaxBatchSlots &&
         report.active_slot_limit >= 1 && report.active_slot_limit <= report.batch_slots;
}

// `label`: the detail of the runner's latest log line, if any.
BrambleDexRuntimeStatus ready_status(BrambleDexModelReport report,
                                     std::optional<std::string> label) {
  auto status = BrambleDexRuntimeStatus::with_detail(
      "ready", brambledex_label_or_default(std::move(label)));
  status.admission_reason = std::move(report.admission_reason);
  status.runtime_generation = std::move(report.runtime_generation);
  status.local_vision_status = std::move(report.local_vision_status);
  status.runtime_health = std::move(report.runtime_health);
  status.slot_admission = std::move(report.slot_admission);
  status.native_memory = std::move(report.native_memory);
  status.host_memory = std::move(report.host_memory);
  status.batch_slots = report.batch_slots;
  status.active_slot_limit = report.active_slot_limit;
  status.local_vision = report.local_vision;
  status.context_checkpoint_configured = report.context_checkpoint_configured;
  return status;
}

// A live runner answered with a verified model entry: its figures are stored when they are
// valid, else the refusal is the answer.
std::optional<BrambleDexRuntimeStatus> refuse_or_store(core::RuntimeState& state,
                                                       const BrambleDexModelReport& report) {
  if (!valid_capacity(report)) {
    set_model_loaded(state, false);
    return BrambleDexRuntimeStatus::with_detail("error", "Invalid native batch capacity");
  }
  if (!report.runtime_generation) {
    set_model_loaded(state, false);
    return BrambleDexRuntimeStatus::with_detail("error", "Missing verified runtime generation");
  }
  state.brambledex_batch_slots.store(report.batch_slots, std::memory_order_relaxed);
  state.brambledex_slot_limit.store(report.active_slot_limit, std::memory_order_relaxed);
  set_model_loaded(state, true);
  return std::nullopt;
}

// A live runner that was not asked or did not verify: its log tells how far it is. The
// verified slot figures stay as they were.
BrambleDexRuntimeStatus unverified_status(const std::optional<BrambleDexLogPhase>& latest) {
  if (!latest) {
    return BrambleDexRuntimeStatus::with_detail("loading", "Preparing verified runtime");
  }
  if (latest->phase == "error" || latest->phase == "recovering") {
    return BrambleDexRuntimeStatus::with_detail(latest->phase, latest->detail);
  }
  return BrambleDexRuntimeStatus::with_detail("loading", latest->detail);
}

// A log that still says the runner is starting or serving, although none runs.
bool claims_running(const std::string& phase) {
  return phase == "loading" || phase == "ready" || phase == "verifying";
}

BrambleDexRuntimeStatus click_load_status() {
  return BrambleDexRuntimeStatus::with_detail("stopped", "Click Load model to start BrambleDex.");
}

// No live runner, or another backend selected.
void forget_runner_figures(core::RuntimeState& state) {
  state.brambledex_batch_slots.store(1, std::memory_order_relaxed);
  state.brambledex_slot_limit.store(1, std::memory_order_relaxed);
  set_model_loaded(state, false);
}

// No live runner, or another backend selected: its log tells why.
BrambleDexRuntimeStatus runner_gone_status(const core::RuntimeState& state,
                                           const std::optional<BrambleDexLogPhase>& latest) {
  if (latest && (latest->phase == "stopped" || latest->phase == "error")) {
    return BrambleDexRuntimeStatus::with_detail(latest->phase, latest->detail);
  }
  // While a model operation runs (load_busy), a runner not held yet or just stopped is expected.
  if (latest && claims_running(latest->phase) && state.load_busy.load() == 0) {
    return BrambleDexRuntimeStatus::with_detail(
        "error", "BrambleDex process exited unexpectedly. See Engine log.");
  }
  return click_load_status();
}

boost::asio::awaitable<std::optional<BrambleDexLogPhase>> read_latest(
    const core::RuntimeState& state) {
  return read_brambledex_phase_on(state.blocking);
}

HttpRequest models_request(std::string desktop_credential, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = kModelsUrl;
  request.timeout = timeout;
  request.bearer_token = std::move(desktop_credential);
  return request;
}

// A live runner while "brambledex" is the backend: asked with `desktop_credential` unless it is
// empty. `full_status`: the ready detail is read from the log too.
boost::asio::awaitable<BrambleDexRuntimeStatus> probe_live_runner(
    core::RuntimeState& state, std::string desktop_credential,
    std::chrono::milliseconds models_timeout, bool full_status) {
  std::optional<BrambleDexModelReport> report;
  if (!desktop_credential.empty()) {
    const auto answer =
        co_await state.http->request(models_request(std::move(desktop_credential), models_timeout));
    report = answer ? read_brambledex_model_report(*answer) : std::nullopt;
  }
  if (!report) {
    set_model_loaded(state, false);
    co_return unverified_status(co_await read_latest(state));
  }
  if (auto refused = refuse_or_store(state, *report)) {
    co_return std::move(*refused);
  }
  std::optional<std::string> label;
  if (full_status) {
    auto latest = co_await read_latest(state);
    label = latest ? std::optional<std::string>(std::move(latest->detail)) : std::nullopt;
  }
  co_return ready_status(std::move(*report), std::move(label));
}

// brambledex_runner_alive on the blocking pool: the runner lock may be held by a stop for
// many seconds. Inline for a state without a pool.
boost::asio::awaitable<Result<bool>> runner_alive_off_io_thread(core::RuntimeState& state) {
  std::optional<boost::asio::any_io_executor> pool;
  if (state.blocking) pool = state.blocking;
  co_return co_await run_blocking_or_inline(std::move(pool),
                                            [&state] { return brambledex_runner_alive(state); });
}

}  // namespace

std::string brambledex_label_or_default(std::optional<std::string> label) {
  return std::move(label).value_or("Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API");
}

boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState& state, std::chrono::milliseconds models_timeout, BrambleDexProbeUse use) {
  const bool full_status = use != BrambleDexProbeUse::readiness;
  const auto alive = co_await runner_alive_off_io_thread(state);
  if (!alive) {
    co_return fail(alive.error());
  }
  auto config = state.backend_config.get();
  if (!config) {
    co_return fail(std::move(config.error()));
  }
  if (*alive && config->mode == core::BackendMode::brambledex) {
    std::string credential =
        use == BrambleDexProbeUse::log_only ? std::string() : std::move(config->api_key);
    co_return co_await probe_live_runner(state, std::move(credential), models_timeout, full_status);
  }
  forget_runner_figures(state);
  if (!full_status) {
    co_return click_load_status();
  }
  co_return runner_gone_status(state, co_await read_latest(state));
}

}  // namespace vellumo::engines

#pragma GCC diagnostic pop
