/*
 * Decides whether a chat request may start on the managed engine while its GPU is hot or its
 * cooling is unverified. run_thermal_gate first lets through the requests it does not concern,
 * then tests unverified cooling, the critical tier and the soft tier in that order; the first two
 * refuse and the third delays. The critical and soft notices share one time stamp, so a notice
 * from either silences both for a minute.
 */
#include "chat/gates/thermal_gate.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/runtime_state.h"
#include "chat/gateway_error.h"

namespace vellumo::chat {

namespace {

constexpr std::uint64_t kNoticeIntervalMs = 60'000;

// When the last thermal notice was logged (Unix ms). Read and written without a lock: two
// requests racing on it may both log, which is harmless.
std::atomic<std::uint64_t> last_thermal_notice_ms{0};

// No active profile and a poisoned lock both read as false, which keeps the thermal checks in
// force.
bool runs_on_cpu_ram(const core::RuntimeState& state) {
  return state.vgpu_active.read([](const std::optional<gpu::GpuProfile>& active) {
    return active && active->profile == "cpu-ram";
  }).value_or(false);
}

// Claims the notice of this minute: true when at least a minute passed since the last one.
bool claim_thermal_notice() {
  const std::uint64_t now = now_epoch_ms();
  const std::uint64_t last = last_thermal_notice_ms.load();
  // A clock set back gives 0 instead of a huge unsigned difference, so no notice is logged until
  // the clock is a minute past the stored time. With a last notice at 100,000, a call at 159,999
  // is silent and one at 160,000 logs.
  const std::uint64_t since = now >= last ? now - last : 0;
  if (since < kNoticeIntervalMs) {
    return false;
  }
  last_thermal_notice_ms.store(now);
  return true;
}

void log_thermal(const ChatRequest& request, core::LogLevel level, std::string message,
                 std::uint16_t status) {
  auto entry = request_entry(request, level, "vgpu_thermal", std::move(message));
  entry.status_code = status;
  log_request_event(request, std::move(entry));
}

api::CompleteResponse refuse_unverified_cooling(const ChatRequest& request) {
  log_thermal(request, core::LogLevel::warning,
              "New request deferred: the passive P100 is running with unverified cooling. "
              "Install the blower and enable Cooling Verified, or switch to CPU + RAM.",
              503);
  return refuse(request.request_id, http::status::service_unavailable,
                "Tesla P100 cooling has not been verified. Retry after enabling Cooling "
                "Verified or choosing CPU + RAM.",
                "30");
}

// The rate limit covers the log entry alone; the refusal is sent for each request that gets here.
api::CompleteResponse refuse_critical(const ChatRequest& request,
                                      const gpu::ThermalState& thermal) {
  if (claim_thermal_notice()) {
    log_thermal(request, core::LogLevel::warning,
                fmt::format("New request deferred: {} at {}°C (critical {}°C, cool split {}); "
                            "active streams are not interrupted",
                            thermal.gpu_name, thermal.temperature_c.value_or(0),
                            thermal.critical_c,
                            thermal.cool_split_active ? "active" : "pending idle"),
                503);
  }
  return refuse(request.request_id, http::status::service_unavailable,
                "GPU thermal protection is active. Retry after the GPU cools; existing streams "
                "are preserved.",
                "30");
}

boost::asio::awaitable<void> pace_soft_tier(const ChatRequest& request,
                                            const gpu::ThermalState& thermal) {
  if (claim_thermal_notice()) {
    // "?" stands for an estimate that is absent, so it is not mistaken for 0 seconds of headroom.
    const std::string headroom =
        thermal.seconds_to_wall ? std::to_string(*thermal.seconds_to_wall) : "?";
    log_thermal(request, core::LogLevel::info,
                fmt::format("GPU at {}°C (soft tier, {} s of headroom); pacing this request "
                            "with a 3 s cooldown instead of leaving the GPU.",
                            thermal.temperature_c.value_or(0), headroom),
                200);
  }
  // Waiting on the timer suspends this coroutine and leaves its thread free for other requests.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                  request.timing.soft_tier_pause);
  co_await pause.async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<StageResult<>> run_thermal_gate(ChatRequest& request) {
  const core::RuntimeState& state = *request.state;
  if (!is_managed_engine_mode(request.backend.mode.kind()) || state.model_loaded.load() == 0) {
    co_return StageResult<>{};
  }
  // Held as values in this coroutine's frame, so `thermal` outlives the pause that refers to it,
  // and the tests below all judge the same reading.
  const gpu::VgpuConfig config = state.vgpu_config.get().value_or(gpu::VgpuConfig{});
  const gpu::ThermalState thermal = state.thermal.get().value_or(gpu::ThermalState{});
  // Turning protection off is not enough to skip the gate: with cooling still marked unverified in
  // the configuration, the tests below run and can refuse or pause.
  if (runs_on_cpu_ram(state) || (!config.thermal_protection && config.p100_cooling_verified)) {
    co_return StageResult<>{};
  }
  // Tested before the tier, so unverified cooling refuses even at a normal temperature.
  if (thermal.cooling_unverified) {
    co_return std::unexpected(refuse_unverified_cooling(request));
  }
  if (thermal.tier == gpu::ThermalTier::critical) {
    co_return std::unexpected(refuse_critical(request, thermal));
  }
  if (thermal.tier == gpu::ThermalTier::soft) {
    co_await pace_soft_tier(request, thermal);
  }
  co_return StageResult<>{};
}

}  // namespace vellumo::chat
