/*
 * Carries the KV state of slot 0 from one engine process to the next through a file on disk. The
 * save talks to the engine that is still running, the restore to its successor, and the two meet
 * only in the file name, so both must pass slot_cache_file_name the same model path, context and
 * KV type. They also share the slot_restore_allowed flag: once an engine turns out to have no slot
 * actions, both steps return early for as long as the flag stays 0. A slot action that fails costs
 * a warning in the inference log, not the load.
 */
#include "engine/load/model_load_slot_cache.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/kv_cache/slot_cache_save.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSlotFileDays = 14;

bool slot_cache_in_use(const core::RuntimeState& state) {
  return slot_cache_enabled() && !session_snapshot_cache_enabled() &&
         state.slot_restore_allowed.load(std::memory_order_relaxed) != 0;
}

// The loaded model, when it is the same file and context as `next`.
bool same_model_loaded(core::RuntimeState& state, const LoadedModelRequest& next) {
  // Two layers are tested, the read itself and then whether a launch is recorded; if either is
  // missing the models count as different and no save is made. The path comparison is lexical and
  // never asks the file system, so a doubled separator makes no difference but a link to the same
  // file does.
  const auto loaded = state.loaded_model.get();
  return loaded && *loaded && (*loaded)->context == next.context &&
         core::path_from_utf8((*loaded)->model_path) == core::path_from_utf8(next.model_path);
}

std::string plan_kv_cache(core::RuntimeState& state) {
  const auto plan = state.runtime_plan.get();
  return plan && *plan ? (*plan)->kv_cache : std::string();
}

void log_failed_slot_action(core::RuntimeState& state, const std::string& request_id,
                            const char* what, const std::string& error) {
  // Cleared only for this kind of error; after any other failure the next load tries slot actions
  // again.
  if (slot_actions_unsupported(error)) {
    state.slot_restore_allowed.store(0, std::memory_order_relaxed);
  }
  core::push_inference_event(
      state, core::InferenceLogEntry::warning(request_id, "kv_slot_cache",
                                              fmt::format("KV slot {} skipped: {}", what, error)));
}

}  // namespace

// `state`, `next` and `request_id` are references used after suspension points, so the caller must
// keep them alive until the awaitable has finished.
boost::asio::awaitable<Result<void>> save_slot_before_unload(core::RuntimeState& state,
                                                             const LoadedModelRequest& next,
                                                             const std::string& request_id) {
  if (!slot_cache_in_use(state) || state.model_loaded.load(std::memory_order_relaxed) == 0 ||
      !same_model_loaded(state, next)) {
    co_return Result<void>{};
  }
  const auto kv_cache = plan_kv_cache(state);
  const auto port = state.engine_port.read();
  // The one failure handed to the caller; a folder or a save that fails further down still answers
  // success.
  if (!port) {
    co_return fail(port.error());
  }
  auto directory = slot_cache_dir();
  std::error_code error;
  // The error code decides, not the return value, because create_directories also returns false
  // for a folder that already exists.
  if (!directory || (fs::create_directories(*directory, error), error)) {
    co_return Result<void>{};
  }
  auto file_name =
      slot_cache_file_name(core::path_from_utf8(next.model_path), next.context, kv_cache);
  auto saved =
      co_await save_kv_slot_promoted(state, request_id, *directory, std::move(file_name), *port);
  if (!saved) {
    log_failed_slot_action(state, request_id, "save", saved.error());
    co_return Result<void>{};
  }
  // Capturing `directory` by reference holds because this coroutine's frame outlives the awaited
  // call below.
  auto prune = [&directory] {
    prune_slot_cache_files(*directory, kSlotFileDays);
    return 0;
  };
  co_await run_blocking(state.blocking, std::move(prune));
  co_return Result<void>{};
}

boost::asio::awaitable<void> restore_slot_after_ready(core::RuntimeState& state,
                                                      SlotRestore restore) {
  if (!slot_cache_in_use(state)) {
    co_return;
  }
  const auto directory = slot_cache_dir();
  if (!directory) {
    co_return;
  }
  auto file_name = slot_cache_file_name(core::path_from_utf8(restore.model_path), restore.context,
                                        restore.kv_cache);
  // With the error code overload a missing or unreadable file simply reads as "no saved slot"
  // instead of throwing.
  std::error_code error;
  if (!fs::is_regular_file(*directory / file_name, error)) {
    co_return;
  }
  auto restored =
      co_await llama_slot_action("restore", std::move(file_name), *state.http, restore.port);
  if (!restored) {
    log_failed_slot_action(state, restore.request_id, "restore", restored.error());
    co_return;
  }
  core::push_inference_event(
      state, core::InferenceLogEntry(
                 restore.request_id, core::LogLevel::info, "kv_slot_cache",
                 fmt::format("Restored a saved KV prefix ({} tokens); the next matching request "
                             "prefills only the new tail.",
                             *restored)));
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
