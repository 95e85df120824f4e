/*
 * Brings an unloaded managed engine back for the request that needs it, or turns the reason it
 * could not into a 503. Control runs from the due check through a GPU heat check to one of three
 * ways of getting a model: restarting the Moktal candidate, waiting for a load already under way,
 * or loading the last launch again. Concurrent requests coordinate through the runtime state:
 * load_busy admits one loader at a time, and runtime_change_counter shows whether the selection
 * changed since the reload was decided. Failures travel up as text and are logged and answered in
 * one place.
 */
#include "chat/admission/lazy_reload.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "chat/gateway_error.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "catalog/moktal/moktal_artifacts.h"
#include "core/settings/backend_config.h"
#include "engine/load/model_load_driver.h"
#include "engines/moktal/moktal_candidate.h"
#include "gpu/gpu_telemetry_query.h"

namespace vellumo::chat {

namespace {

// Bounds the wait by number of looks, not by time: the span is 240 times
// request.timing.reload_wait_step, so a step of 500 ms would give about 120 seconds.
constexpr int kLoadWaitChecks = 240;
constexpr std::uint32_t kHottestReloadTempC = 80;

using engine::LoadedModelRequest;
using ReloadResult = Result<void>;

// Why a reload did not happen. Only a GPU still cooling after a thermal vent asks the client to
// wait longer before it retries.
enum class ReloadFailureKind : std::uint8_t { gpu_cooling, other };

struct ReloadFailure {
  ReloadFailureKind kind;
  std::string text;  // shown to the client and logged as it is
};

// A failed read of last_model and an empty one both come out as nullopt, so callers treat either
// as having nothing to reload.
std::optional<LoadedModelRequest> last_launch(const core::RuntimeState& state) {
  return state.last_model.get().value_or(std::nullopt);
}

bool loaded(const core::RuntimeState& state) { return state.model_loaded.load() != 0; }

// Suspends only this coroutine; the executor's thread stays free for other work, which matters in
// the long polling loop below.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Any GPU throttled, without a reading or at 80 °C or more; a failed read counts as cool.
// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<bool> gpu_too_hot_to_reload(const core::RuntimeState& state) {
  // With the CPU fallback on, or its setting unreadable, temperatures are not consulted and the
  // reload goes ahead.
  const bool cpu_fallback =
      state.vgpu_config.read([](const gpu::VgpuConfig& config) {
        return config.cpu_fallback_on_critical;
      }).value_or(true);
  if (cpu_fallback) {
    co_return false;
  }
  const auto rows = co_await gpu::query_gpu_telemetry(state.blocking);
  if (!rows) {
    co_return false;
  }
  // A reading of 79 passes and 80 blocks. The missing reading is tested before the dereference, so
  // that order must stay. One blocking GPU is enough, and an empty list blocks nothing.
  co_return std::ranges::any_of(*rows, [](const gpu::GpuTelemetry& row) {
    return row.thermal_throttled || !row.temp_c || *row.temp_c >= kHottestReloadTempC;
  });
}
#pragma GCC diagnostic pop

// The candidate is known by its file's ".moktal" extension (any case), as its unload knows it.
bool is_moktal_candidate(const LoadedModelRequest& launch) {
  return catalog::path_has_moktal_extension(launch.model_path);
}

boost::asio::awaitable<ReloadResult> restart_moktal(const ChatRequest& request,
                                                    const LoadedModelRequest& launch) {
  co_return co_await engines::start_moktal_candidate_for_request(
      request.state, engines::moktal_restart_context(launch.context));
}

// Another load holds load_busy: watch model_loaded instead of loading.
boost::asio::awaitable<ReloadResult> wait_for_other_load(const ChatRequest& request) {
  // Looks before it sleeps, so a load that has just finished is noticed without a delay.
  for (int check = 0; check < kLoadWaitChecks; ++check) {
    if (loaded(*request.state)) {
      co_return ReloadResult{};
    }
    co_await sleep_for(request.timing.reload_wait_step);
  }
  co_return fail("The model is still loading; retry in a few seconds.");
}

// Works on a copy, leaving the kept launch as it was recorded. When speculative decoding is off, a
// mode left over in the record is replaced by "none" so that the two fields agree.
LoadedModelRequest rebuilt_launch(const LoadedModelRequest& kept) {
  LoadedModelRequest launch = kept;
  if (!launch.speculative_decoding) {
    launch.speculative_mode = "none";
  }
  return launch;
}

// Loads `kept` under `reload_id` through the load driver, which stops retrying once the
// runtime was stopped or changed meanwhile.
// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this coroutine's frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<ReloadResult> load_kept_launch(const ChatRequest& request,
                                                      const std::string& reload_id,
                                                      const LoadedModelRequest& kept,
                                                      std::uint64_t change_counter) {
  core::RuntimeState& state = *request.state;
  // If the counter was 7 when the reload was decided and a stop or change moves it to 8, this
  // turns false. It holds the runtime state by reference, so it must not be kept beyond that
  // state's lifetime.
  std::function<bool()> still_current = [&state, change_counter] {
    return state.runtime_change_counter.load() == change_counter;
  };
  engine::ModelLoadRequest load{.launch = rebuilt_launch(kept),
                                .request_id = reload_id,
                                .load_epoch = state.load_epoch.load(),
                                .timing = request.timing};
  const auto outcome =
      co_await engine::drive_model_load(request.state, std::move(load), std::move(still_current));
  if (!outcome) {
    co_return fail(outcome.error());
  }
  co_return ReloadResult{};
}
#pragma GCC diagnostic pop

// Conditions that rule out a load are tested before load_busy is claimed, so a request that cannot
// load does not make others wait. The caller passes the counter it read earlier, which lets this
// method detect a change made in between.
boost::asio::awaitable<ReloadResult> reload_managed_engine(const ChatRequest& request,
                                                           std::uint64_t change_counter) {
  core::RuntimeState& state = *request.state;
  const auto kept = last_launch(state);
  if (!kept) {
    co_return fail("No model loaded. Press Load model in Models.");
  }
  // An unreadable handle counts as not ready, just like a null one.
  const bool window_ready = state.app_handle.read([](const auto& handle) {
    return handle != nullptr;
  }).value_or(false);
  if (!window_ready) {
    co_return fail("The Vellumo window is not ready yet.");
  }
  // The claim must stay a named local of this coroutine: it has to live across the awaited load,
  // and its end at any return is what frees load_busy for the next loader.
  auto claim = state.try_claim_load_busy();
  if (!claim) {
    co_return co_await wait_for_other_load(request);
  }
  // Another request or the user may have changed the selection before the claim was won. Loading
  // now would bring back a model that is no longer wanted; later changes are caught by the
  // predicate given to the load driver.
  if (state.runtime_change_counter.load() != change_counter) {
    co_return fail("Model selection changed. Press Load model in Models.");
  }
  // The load's own events go under this fresh id, while a failure is also logged under the chat
  // request's id by reload_failure_answer.
  const std::string reload_id = state.next_request_id();
  core::push_inference_event(
      state, core::InferenceLogEntry(reload_id, core::LogLevel::info, "lazy_reload",
                                     "Model was unloaded while idle; reloading it for this "
                                     "request (weights only, the KV prefix is restored)."));
  co_return co_await load_kept_launch(request, reload_id, *kept, change_counter);
}

// The Moktal candidate is restarted; any other last launch is loaded again.
boost::asio::awaitable<ReloadResult> reload_engine(const ChatRequest& request) {
  const auto launch = last_launch(*request.state);
  if (launch && is_moktal_candidate(*launch)) {
    co_return co_await restart_moktal(request, *launch);
  }
  // Read before reload_managed_engine fetches the launch again, so a change from here on shows up
  // as a different counter.
  const std::uint64_t change_counter = request.state->runtime_change_counter.load();
  co_return co_await reload_managed_engine(request, change_counter);
}

boost::asio::awaitable<std::expected<void, ReloadFailure>> reload_last_model(
    const ChatRequest& request) {
  // Another request may have finished a load since lazy_reload_due looked; that counts as success.
  if (loaded(*request.state)) {
    co_return std::expected<void, ReloadFailure>{};
  }
  // Stands ahead of both restart paths, and before any claim, so load_busy is not held while the
  // GPUs are queried.
  const bool too_hot = co_await gpu_too_hot_to_reload(*request.state);
  if (too_hot) {
    co_return std::unexpected(ReloadFailure{
        ReloadFailureKind::gpu_cooling,
        "GPU is cooling down after a thermal vent; retry in about 30 seconds."});
  }
  ReloadResult reloaded = co_await reload_engine(request);
  if (!reloaded) {
    co_return std::unexpected(
        ReloadFailure{ReloadFailureKind::other, std::move(reloaded.error())});
  }
  co_return std::expected<void, ReloadFailure>{};
}

api::CompleteResponse reload_failure_answer(const ChatRequest& request,
                                            const ReloadFailure& failure) {
  log_request_event(request, core::InferenceLogEntry::warning(request.request_id, "lazy_reload",
                                                              failure.text));
  // The 30 seconds repeat the figure in the cooling text, so change the two together.
  const bool cooling = failure.kind == ReloadFailureKind::gpu_cooling;
  return refuse(request.request_id, http::status::service_unavailable, failure.text,
                cooling ? "30" : "5");
}

}  // namespace

// Shared with run_lazy_reload, so a caller that asks beforehand applies the same rule. The answer
// is a momentary reading: a load may start or finish right after it.
bool lazy_reload_due(const core::RuntimeState& state, core::BackendMode mode) {
  return is_managed_engine_mode(mode) && last_launch(state).has_value() && !loaded(state);
}

boost::asio::awaitable<StageResult<ReloadCheck>> run_lazy_reload(const ChatRequest& request) {
  // Other modes get the default check, with both flags false, whatever launch is recorded.
  if (!is_managed_engine_mode(request.backend.mode.kind())) {
    co_return ReloadCheck{};
  }
  // Recorded before any reload, so it is also true when the model is already loaded, and it is not
  // refreshed afterwards.
  ReloadCheck check{.reloadable = last_launch(*request.state).has_value()};
  if (!lazy_reload_due(*request.state, request.backend.mode.kind())) {
    co_return check;
  }
  const auto reloaded = co_await reload_last_model(request);
  if (!reloaded) {
    co_return std::unexpected(reload_failure_answer(request, reloaded.error()));
  }
  // Also set when a different request did the loading, because the backend snapshot may be just as
  // outdated then.
  check.engine_started = true;
  co_return check;
}

}  // namespace vellumo::chat
