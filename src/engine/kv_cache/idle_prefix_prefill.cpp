/*
 * Sends one small request to the local engine in quiet periods, so that a prefix seen repeatedly
 * is already evaluated. A timer loop runs one pass after another; a pass goes from checks on
 * shared state, through a telemetry reading, to a claim in the prefix table, and only then to the
 * request. The request races a watcher that polls for reasons to stop. Other work can run during
 * each wait, so the pass tests the state again after the telemetry reading and compares
 * generations before it sends.
 */
#include "engine/kv_cache/idle_prefix_prefill.h"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "base/clock.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/prefix_table.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/smart_prefix_warmup.h"
#include "gpu/gpu_telemetry_query.h"

namespace vellumo::engine {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr const char* kRequestId = "smart-prefix";
constexpr const char* kStage = "smart_prefix";
// Compared with the size of the request in bytes, not with the KV state it produces.
constexpr std::uint64_t kCpuRamMaxBytes = 8192;
constexpr std::uint64_t kWarmupSeconds = 45;
constexpr std::uint32_t kBusyUtilization = 80;
constexpr std::uint32_t kDefaultWarningC = 75;
constexpr const char* kCancelled = "Cancelled for a real API request, reload or settings change";

bool feature_on(const core::RuntimeState& state) {
  return state.smart_prefix_enabled.load(std::memory_order_relaxed) != 0;
}

bool engine_ready(const core::RuntimeState& state) {
  return state.model_loaded.load(std::memory_order_relaxed) != 0;
}

void set_status(core::RuntimeState& state, std::string stage, std::string detail) {
  // A poisoned status lock skips the write; the window then shows the initial status.
  (void)state.smart_prefix_status.write([&](SmartPrefixStatus& status) {
    status.stage = std::move(stage);
    status.detail = std::move(detail);
  });
}

// A request in flight, or one started within the idle window.
bool engine_busy(const core::RuntimeState& state, const Timing& timing) {
  if (state.active_requests.load() > 0) {
    return true;
  }
  const std::uint64_t now = now_epoch_ms();
  const std::uint64_t started = state.last_request_start_ms.load(std::memory_order_relaxed);
  // Both values are unsigned, so a start later than `now`, as after the clock is set back, would
  // wrap to a huge gap and look idle; the first test counts it as busy. With a window of 60000 ms,
  // a request started 59999 ms ago still counts as busy and one started 60000 ms ago does not.
  return now < started ||
         now - started < static_cast<std::uint64_t>(timing.smart_prefix_idle.count());
}

// Ties the prefix to the generation it was looked up at, so that later steps notice when the
// generation has moved on.
struct Candidate {
  PrefixCandidate prefix;
  std::uint64_t generation = 0;
};

// The candidate of the loaded model at the current generation, when the pass may go on.
std::optional<Candidate> eligible_candidate(core::RuntimeState& state) {
  if (session_snapshot_cache_enabled() || !feature_on(state) || !engine_ready(state) ||
      state.load_busy.load() != 0) {
    return std::nullopt;
  }
  // Read before the model and the context: a generation change after this point is caught by the
  // comparison made before the request is sent.
  const std::uint64_t generation = state.runtime_generation.load();
  const auto selected = state.selected_model.get();
  if (!selected || !*selected) {
    return std::nullopt;
  }
  const std::uint32_t context = state.context_window.get().value_or(0);
  auto found = state.prefix_table.with([&](const PrefixTable& table) {
    return find_warmup_candidate(table, generation, (*selected)->name, context);
  });
  // The outer optional is empty when the table's lock could not be used, the inner one when no
  // entry qualifies.
  if (!found || !*found) {
    return std::nullopt;
  }
  return Candidate{std::move(**found), generation};
}

// The warm-up's time limit in seconds, or none when the prefix is too large for CPU and RAM.
std::optional<std::uint64_t> warmup_seconds(core::RuntimeState& state, std::uint64_t bytes) {
  const auto active = state.vgpu_active.get();
  const bool cpu_ram = active && *active && (*active)->profile == "cpu-ram";
  if (!cpu_ram) {
    return kWarmupSeconds;
  }
  if (bytes > kCpuRamMaxBytes) {
    return std::nullopt;
  }
  // The size is rounded up to whole KiB and the extra time is at least 45 seconds. 8192 bytes give
  // 8 KiB, 176 extra seconds and a limit of 221; 2048 bytes give 44, which is raised to 45, so the
  // limit is 90.
  return kWarmupSeconds + std::max<std::uint64_t>(kWarmupSeconds, 22 * ((bytes + 1023) / 1024));
}

// The selected GPU's row, else the one with the most memory (the last among equals).
const gpu::GpuTelemetry* chosen_gpu(core::RuntimeState& state,
                                    const std::vector<gpu::GpuTelemetry>& rows) {
  const auto active = state.vgpu_active.get();
  if (active && *active && !(*active)->uuids.empty()) {
    const auto selected = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
      return row.uuid == (*active)->uuids.front();
    });
    // A selected GPU without a row in this reading falls through to the choice by memory.
    if (selected != rows.end()) {
      return &*selected;
    }
  }
  // An unreported size counts as 0, so such a row wins only when no row reports more. The result
  // points into `rows`, must not outlive it, and is null when it is empty.
  const gpu::GpuTelemetry* largest = nullptr;
  for (const gpu::GpuTelemetry& row : rows) {
    if (largest == nullptr ||
        row.memory_total_mib.value_or(0) >= largest->memory_total_mib.value_or(0)) {
      largest = &row;
    }
  }
  return largest;
}

// The detail of the first reason not to warm now, or none when the engine is ready for it.
std::optional<std::string> deferral(core::RuntimeState& state, const Timing& timing,
                                    const std::vector<gpu::GpuTelemetry>& rows) {
  // Tested again here because a request or a model load may have begun during the telemetry
  // reading.
  if (engine_busy(state, timing) || state.load_busy.load() != 0) {
    return "Waiting for inference to become idle";
  }
  const gpu::GpuTelemetry* row = chosen_gpu(state, rows);
  // A missing temperature is a reason to wait, whereas a missing utilization further down is not.
  if (row == nullptr || !row->temp_c) {
    return "GPU sensors unavailable; background prefill skipped for safety";
  }
  const std::uint32_t warning_c =
      state.vgpu_config.read([](const gpu::VgpuConfig& config) { return config.warning_c; })
          .value_or(kDefaultWarningC);
  // The limit itself already defers: at the default, 75 degrees waits and 74 goes on, unless the
  // GPU reports throttling.
  if (*row->temp_c >= warning_c || row->thermal_throttled) {
    return "Waiting for GPU temperature and thermal throttling to recover";
  }
  if (row->utilization_pct && *row->utilization_pct >= kBusyUtilization) {
    return "Waiting for GPU load to drop before background prefill";
  }
  return std::nullopt;
}

// Returns once a real request started, the engine stopped being ready, the generation changed
// or the feature was switched off.
boost::asio::awaitable<void> watch_for_cancel(core::RuntimeState& state, Timing timing,
                                              std::uint64_t requests, std::uint64_t generation) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(timing.smart_prefix_cancel_check);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // Compares a running counter instead of the number of active requests, so a request that
    // starts and ends between two polls is still noticed.
    if (state.chat_request_counter.load() != requests || !engine_ready(state) ||
        state.runtime_generation.load() != generation || !feature_on(state)) {
      co_return;
    }
  }
}

boost::asio::awaitable<Result<void>> warm(core::RuntimeState& state, const Timing& timing,
                                          const Candidate& candidate, std::uint64_t seconds,
                                          std::uint64_t requests) {
  const std::uint16_t port = state.engine_port.read().value_or(0);
  // The `||` operator waits for the first side to complete and cancels the other, so the watcher's
  // endless loop stops with the request. An error returned as a Result also counts as completion,
  // and only an exception would leave the other side running.
  auto outcome = co_await (
      send_backend_warmup(*state.http, fmt::format("http://127.0.0.1:{}/v1/chat/completions", port),
                          candidate.prefix.request, seconds) ||
      watch_for_cancel(state, timing, requests, candidate.generation));
  // Index 1 is the watcher, which means the warm-up was dropped; index 0 holds the request's own
  // result.
  if (outcome.index() == 1) {
    co_return fail(kCancelled);
  }
  co_return std::get<0>(std::move(outcome));
}

// The generation in the status record changes only on success, while the claim in the prefix table
// stays after a failure as well. A failed or cancelled warm-up is therefore reported once and not
// repeated in the same generation.
void finish(core::RuntimeState& state, const Candidate& candidate, const Result<void>& warmed,
            std::uint64_t duration_ms) {
  const std::string stage = warmed ? "warmed" : "skipped";
  const std::string detail = warmed ? "Prefix evaluated. Real cache reuse remains subject to "
                                      "exact llama.cpp token-prefix matching."
                                    : warmed.error();
  (void)state.smart_prefix_status.write([&](SmartPrefixStatus& status) {
    status.stage = stage;
    status.detail = detail;
    status.last_duration_ms = duration_ms;
    if (warmed) {
      status.last_warmed_generation = candidate.generation;
    }
  });
  core::push_inference_event(
      state, core::InferenceLogEntry(
                 kRequestId, warmed ? core::LogLevel::success : core::LogLevel::warning, kStage,
                 fmt::format("Background prefill {} • {}ms • {}", stage, duration_ms, detail)));
}

}  // namespace

boost::asio::awaitable<void> idle_prefix_prefill_pass(std::shared_ptr<core::RuntimeState> state,
                                                      Timing timing, GpuTelemetryReader read_gpus) {
  const auto candidate = eligible_candidate(*state);
  if (!candidate || engine_busy(*state, timing)) {
    co_return;
  }
  const auto seconds = warmup_seconds(*state, candidate->prefix.request_bytes);
  // Decided before the sensors are read and before the claim, so an oversized prefix costs no
  // telemetry query and leaves the generation unclaimed.
  if (!seconds) {
    set_status(*state, "deferred",
               "CPU/RAM prefix is too large for safe speculative warmup; real requests still "
               "use llama.cpp prompt caching");
    co_return;
  }
  const auto rows = co_await read_gpus();
  // A failed reading is passed on as an empty list, which ends as the "sensors unavailable" reason
  // unless the engine is found busy first.
  if (auto reason = deferral(*state, timing, rows.value_or(std::vector<gpu::GpuTelemetry>{}))) {
    set_status(*state, "deferred", std::move(*reason));
    co_return;
  }
  // Claiming uses up the generation, so it comes after the checks that may defer; a deferred pass
  // can try again in the next cycle. A table lock that cannot be used counts as not claimed.
  const bool claimed =
      state->prefix_table
          .with([&](PrefixTable& table) {
            return claim_warmup_candidate(table, candidate->generation, candidate->prefix);
          })
          .value_or(false);
  // Taken before the test for active requests: one already running is seen by that test, and one
  // that starts later changes the counter and is seen by the watcher. In the opposite order, a
  // request starting between the two steps would be missed by both.
  const std::uint64_t requests = state->chat_request_counter.load();
  if (!claimed || state->active_requests.load() > 0 ||
      state->runtime_generation.load() != candidate->generation || !feature_on(*state)) {
    co_return;
  }
  const std::uint64_t bytes = candidate->prefix.request_bytes;
  set_status(*state, "warming",
             fmt::format("Preparing a repeated ~{} KB prefix on an idle backend", bytes / 1024));
  core::push_inference_event(
      *state, core::InferenceLogEntry(
                  kRequestId, core::LogLevel::running, kStage,
                  fmt::format("Idle prefix prefill started • {} bytes of repeated "
                              "instructions/tools • max 1 generated token; no user conversation "
                              "stored",
                              bytes)));
  // The steady clock keeps the duration right when the system time is changed during the warm-up.
  const auto started = std::chrono::steady_clock::now();
  const auto warmed = co_await warm(*state, timing, *candidate, *seconds, requests);
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  finish(*state, *candidate, warmed, static_cast<std::uint64_t>(duration.count()));
}

boost::asio::awaitable<void> idle_prefix_prefill_task(std::shared_ptr<core::RuntimeState> state,
                                                      Timing timing, GpuTelemetryReader read_gpus) {
  if (!read_gpus) {
    // The default reader keeps its own share of the state, so the blocking pool it refers to lives
    // as long as the reader.
    read_gpus = [state, deadline = timing.gpu_query_deadline] {
      return gpu::query_gpu_telemetry(state->blocking, deadline);
    };
  }
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Armed again only after the previous pass has ended, so passes of this task never overlap and
    // a long one pushes the next back by a full cycle.
    timer.expires_after(timing.smart_prefix_cycle);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_await idle_prefix_prefill_pass(state, timing, read_gpus);
  }
}

}  // namespace vellumo::engine
