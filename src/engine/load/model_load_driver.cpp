/*
 * Runs one load through to a single reported outcome, stepping down the prefill ladder while the
 * failures allow it. The backend check comes first and returns before anything is reported. The
 * loop and the load communicate through `slot`: the load writes the admitted step into it, and the
 * loop takes the retry decision, the warning text and the next step from it. One report follows
 * the last attempt.
 */
#include "engine/load/model_load_driver.h"

#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engine/load/adaptive_prefill_failure.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

constexpr std::uint8_t kOriginalPlanSlot = 2;
constexpr std::uint32_t kMostRetries = 2;

// The managed llama-server is the selected backend.
Result<void> check_local_backend(const core::RuntimeState& state) {
  const auto mode =
      state.backend_config.read([](const core::BackendConfig& config) { return config.mode; });
  if (!mode) {
    return fail(mode.error());
  }
  if (*mode == core::BackendMode::brambledex) {
    return fail("BrambleDex selected; use its managed Load model control.");
  }
  return {};
}

std::string step_down_message(std::uint8_t slot) {
  return slot == 0 ? "Measured 4096/1024 prefill profile could not start safely; retrying "
                     "2048/512 profile."
                   : "Measured 2048/512 prefill profile could not start safely; retrying the "
                     "original 1024/256 runtime plan.";
}

// A slot of 2 means the failed attempt ran without a measured profile, so there is no smaller one
// to fall back to. The two zero checks keep a retry from disturbing a model that is already up or
// serving.
bool may_retry(const core::RuntimeState& state, std::uint32_t retries, std::uint8_t slot,
               const std::string& error, const std::function<bool()>& still_current) {
  return retries < kMostRetries && slot != kOriginalPlanSlot &&
         classify_adaptive_prefill_failure(error) && still_current() &&
         state.model_loaded.load() == 0 && state.active_requests.load() == 0;
}

void report_outcome(core::RuntimeState& state, const ModelLoadRequest& request,
                    const Result<std::string>& outcome) {
  if (outcome) {
    core::emit_runtime_progress(state, "Model ready", 100, *outcome);
    return;
  }
  core::emit_runtime_progress(state, "Model load failed", 100, outcome.error());
  core::InferenceLogEntry entry(request.request_id, core::LogLevel::error, "model_load_failed",
                                "Model load failed: " + outcome.error());
  entry.context_window = request.launch.context;
  core::push_inference_event(state, std::move(entry));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> drive_model_load(
    std::shared_ptr<core::RuntimeState> state, ModelLoadRequest request,
    std::function<bool()> still_current) {
  if (auto local = check_local_backend(*state); !local) {
    co_return fail(local.error());
  }
  if (!still_current) {
    // The raw pointer stays valid because the coroutine's own `state` parameter keeps the object
    // alive for as long as this closure is used.
    still_current = [raw = state.get(), epoch = request.load_epoch] {
      return raw->load_epoch.load() == epoch;
    };
  }
  std::uint8_t slot = kOriginalPlanSlot;
  std::uint32_t retries = 0;
  request.prefill_step = 0;
  auto outcome = co_await load_llama_server_model(state, request, slot);
  while (!outcome && may_retry(*state, retries, slot, outcome.error(), still_current)) {
    core::push_inference_event(
        *state, core::InferenceLogEntry::warning(request.request_id, "adaptive_prefill",
                                                 step_down_message(slot)));
    ++retries;
    request.skip_reuse = true;
    // Slot 0 leads to step 1 and slot 1 to step 2. An attempt at step 2 leaves the slot at 2, so a
    // failure there ends the loop.
    request.prefill_step = static_cast<std::uint8_t>(slot + 1);
    outcome = co_await load_llama_server_model(state, request, slot);
  }
  report_outcome(*state, request, outcome);
  co_return outcome;
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
