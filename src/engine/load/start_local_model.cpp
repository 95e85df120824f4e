#include "engine/load/start_local_model.h"

#include <fmt/format.h>

#include <chrono>

#include "base/json_strict.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/load/model_load_driver.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr const char* kCommand = "start_local_model";

template <class T>
Result<T> argument(const nlohmann::json& args, const char* key) {
  return core::command_argument(args, kCommand, key, json_as<T>);
}

struct StartArgs {
  LoadedModelRequest launch;
  bool force_reload = false;
};

// Each key in the order the window lists them; the first refusal is the answer.
Result<StartArgs> read_start_args(const nlohmann::json& args) {
  StartArgs out;
  auto& launch = out.launch;
  Result<void> ok;
  auto take = [&](const char* key, auto& into) {
    if (!ok) return;
    auto value = argument<std::remove_reference_t<decltype(into)>>(args, key);
    if (!value) {
      ok = fail(value.error());
      return;
    }
    into = std::move(*value);
  };
  take("modelPath", launch.model_path);
  take("context", launch.context);
  take("parallelSlots", launch.parallel_slots);
  take("flashAttention", launch.flash_attention);
  take("speculativeDecoding", launch.speculative_decoding);
  take("speculativeMode", launch.speculative_mode);
  take("draftModelPath", launch.draft_model_path);
  take("draftTokens", launch.draft_tokens);
  take("performanceMode", launch.performance_mode);
  take("forceReload", out.force_reload);
  if (!ok) {
    return fail(ok.error());
  }
  return out;
}

// The command's own entry after the driver's "Model ready" report.
void log_ready(core::RuntimeState& state, const std::string& request_id, std::uint32_t context,
               std::chrono::steady_clock::time_point started, const std::string& ready) {
  core::InferenceLogEntry entry(request_id, core::LogLevel::success, "model_load",
                                "Model ready: " + ready);
  entry.context_window = context;
  entry.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  core::push_inference_event(state, std::move(entry));
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> start_local_model(core::CommandContext& context,
                                                              nlohmann::json args) {
  auto start = read_start_args(args);
  if (!start) {
    co_return fail(start.error());
  }
  core::RuntimeState& state = context.state;
  // The claim comes first: a call refused here must not clear the flag of the thermal reload
  // that holds the model operation.
  auto claim = state.try_claim_load_busy();
  if (!claim) {
    co_return fail(
        "Another model load is in progress. Wait for it to finish or unload the current model "
        "first.");
  }
  (void)state.thermal.write([](gpu::ThermalState& t) { t.cool_split_active = false; });
  const auto request_id = state.next_request_id();
  const auto epoch = state.load_epoch.load();
  const auto started = std::chrono::steady_clock::now();
  const auto requested = start->launch.context;
  core::InferenceLogEntry running(
      request_id, core::LogLevel::running, "model_load",
      fmt::format("Loading GGUF: {} • requested context {}", start->launch.model_path, requested));
  running.context_window = requested;
  core::push_inference_event(state, std::move(running));
  // The host keeps the state alive for the whole run, so the load may share it without owning.
  std::shared_ptr<core::RuntimeState> shared(std::shared_ptr<void>(), &state);
  ModelLoadRequest load{.launch = std::move(start->launch),
                        .request_id = request_id,
                        .load_epoch = epoch,
                        .skip_reuse = start->force_reload};
  const auto outcome = co_await drive_model_load(std::move(shared), std::move(load));
  if (!outcome) {
    co_return fail(outcome.error());
  }
  log_ready(state, request_id, requested, started, *outcome);
  co_return nlohmann::ordered_json(*outcome);
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
