/*
 * Unloads the engine after an idle period, keeping what can be kept of its cache. idle_unload_task
 * first checkpoints the session, then saves the slot file if idle_slot_target names one, and only
 * then stops the engine process. The saves have to come first, because the slot's contents end
 * with that process. One request id ties the log entries of a run together.
 */
#include "engine/background/idle_unload.h"

#include <fmt/format.h>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/load/unload_slot_save.h"
#include "engine/process/engine_stop.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

// The slot file to save before the unload; none when the save is to be skipped.
std::optional<SlotCacheTarget> idle_slot_target(core::RuntimeState& state) {
  // One failed condition is enough to skip the save. With session snapshots enabled no slot file
  // is written, as the checkpoint has already run by then.
  if (!slot_cache_enabled() || session_snapshot_cache_enabled() ||
      state.slot_restore_allowed.load(std::memory_order_relaxed) == 0) {
    return std::nullopt;
  }
  return current_slot_cache_target(state);
}

void log_stop(core::RuntimeState& state, const std::string& request_id, std::uint32_t minutes,
              const Result<std::optional<std::uint32_t>>& stopped) {
  if (!stopped) {
    core::push_inference_event(
        state, core::InferenceLogEntry::warning(request_id, "idle_unload",
                                                "Idle unload failed: " + stopped.error()));
    return;
  }
  // Success without a PID means that no engine was stopped, so nothing is logged.
  if (!*stopped) {
    return;
  }
  core::push_inference_event(
      state, core::InferenceLogEntry(
                 request_id, core::LogLevel::info, "idle_unload",
                 fmt::format("No request for {} min: unloaded engine PID {} so the GPU can idle "
                             "near 30 W instead of ~45 W. The next request reloads the same "
                             "model automatically and restores the saved KV prefix.",
                             minutes, **stopped)));
}

}  // namespace

// `state` is held by value, so the coroutine frame shares ownership of it across every suspension.
boost::asio::awaitable<void> idle_unload_task(std::shared_ptr<core::RuntimeState> state,
                                              core::LoadBusyClaim /*claim*/,
                                              std::uint32_t idle_minutes) {
  // The claim is a parameter of the coroutine frame: it is released when the task ends.
  const std::string request_id = state->next_request_id();
  co_await checkpoint_session_before_unload(state, request_id);
  if (auto target = idle_slot_target(*state)) {
    const auto saved = co_await save_slot_before_unload(state, request_id, std::move(*target));
    // Three cases: no result, a failed save and a successful one. Only the failure is logged, and
    // it does not hold up the unload.
    if (saved && !*saved) {
      core::push_inference_event(*state,
                                 core::InferenceLogEntry::warning(
                                     request_id, "kv_slot_cache",
                                     "KV slot save before idle unload skipped: " + saved->error()));
    }
  }
  // Captures the frame's `state` by reference, so the frame must exist until the blocking call has
  // ended; awaiting it below ensures this.
  auto stop = [&state] { return stop_managed_llama_server(*state); };
  const auto stopped = co_await run_blocking(state->blocking, std::move(stop));
  log_stop(*state, request_id, idle_minutes, stopped);
  core::emit_runtime_progress(
      *state, "Model unloaded", 100,
      fmt::format("No request for {} min: the engine was unloaded so the GPU can idle. The next "
                  "request reloads the same model automatically.",
                  idle_minutes));
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
