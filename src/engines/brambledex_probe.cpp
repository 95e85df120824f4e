#include "engines/brambledex_probe.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/http_client.h"
#include "core/backend_config.h"
#include "core/brambledex_label.h"
#include "core/runtime_state.h"
#include "engines/brambledex_log_phase.h"
#include "engines/brambledex_model_report.h"
#include "engines/brambledex_runner_liveness.h"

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

BrambleDexRuntimeStatus ready_status(BrambleDexModelReport report) {
  auto status = BrambleDexRuntimeStatus::with_detail(
      "ready", core::brambledex_label_or_default(read_brambledex_detail()));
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

// A live runner answered with a verified model entry.
BrambleDexRuntimeStatus verified_status(core::RuntimeState& state, BrambleDexModelReport report) {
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
  return ready_status(std::move(report));
}

// A live runner that was not asked or did not verify: its log tells how far it is. The
// verified slot figures stay as they were.
BrambleDexRuntimeStatus unverified_status(core::RuntimeState& state) {
  set_model_loaded(state, false);
  auto latest = read_brambledex_phase();
  if (!latest) {
    return BrambleDexRuntimeStatus::with_detail("loading", "Preparing verified runtime");
  }
  if (latest->phase == "error" || latest->phase == "recovering") {
    return BrambleDexRuntimeStatus::with_detail(std::move(latest->phase),
                                                std::move(latest->detail));
  }
  return BrambleDexRuntimeStatus::with_detail("loading", std::move(latest->detail));
}

// A log that still says the runner is starting or serving, although none runs.
bool claims_running(const std::string& phase) {
  return phase == "loading" || phase == "ready" || phase == "verifying";
}

// No live runner, or another backend selected.
BrambleDexRuntimeStatus runner_gone_status(core::RuntimeState& state) {
  state.brambledex_batch_slots.store(1, std::memory_order_relaxed);
  state.brambledex_slot_limit.store(1, std::memory_order_relaxed);
  set_model_loaded(state, false);
  auto latest = read_brambledex_phase();
  if (latest && (latest->phase == "stopped" || latest->phase == "error")) {
    return BrambleDexRuntimeStatus::with_detail(std::move(latest->phase),
                                                std::move(latest->detail));
  }
  // While a model operation runs (load_busy), a runner not held yet or just stopped is expected.
  if (latest && claims_running(latest->phase) && state.load_busy.load() == 0) {
    return BrambleDexRuntimeStatus::with_detail(
        "error", "BrambleDex process exited unexpectedly. See Engine log.");
  }
  return BrambleDexRuntimeStatus::with_detail("stopped", "Click Load model to start BrambleDex.");
}

HttpRequest models_request(std::string desktop_credential, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = kModelsUrl;
  request.timeout = timeout;
  request.bearer_token = std::move(desktop_credential);
  return request;
}

}  // namespace

boost::asio::awaitable<Result<BrambleDexRuntimeStatus>> probe_brambledex_runtime(
    core::RuntimeState& state, std::chrono::milliseconds models_timeout) {
  const auto alive = brambledex_runner_alive(state);
  if (!alive) {
    co_return fail(alive.error());
  }
  auto config = state.backend_config.get();
  if (!config) {
    co_return fail(std::move(config.error()));
  }
  if (!*alive || config->mode != core::kBrambleDexMode) {
    co_return runner_gone_status(state);
  }
  if (config->api_key.empty()) {
    co_return unverified_status(state);
  }
  const auto answer =
      co_await state.http->request(models_request(std::move(config->api_key), models_timeout));
  auto report = answer ? read_brambledex_model_report(*answer) : std::nullopt;
  if (!report) {
    co_return unverified_status(state);
  }
  co_return verified_status(state, std::move(*report));
}

}  // namespace vellumo::engines
