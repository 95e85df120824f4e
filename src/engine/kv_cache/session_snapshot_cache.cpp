/*
 * Moves conversations' KV state between the engine's slot and snapshots on disk. The restore step
 * swaps the slot's record to the new conversation, saves the completed previous one and then loads
 * a snapshot for the new one. The unload step saves the completed owner. Both hold a semaphore
 * permit to their end, need an engine with exactly one slot, and prune the snapshots after their
 * slot work. A failed save or load is logged and does not stop the step.
 */
#include "engine/kv_cache/session_snapshot_cache.h"

#include <fmt/format.h>

#include <utility>

#include "base/blocking_call.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/session_checkpoint.h"
#include "engine/kv_cache/session_snapshot_save.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "engine/load/active_engine_slot_count.h"
#include "gpu/request_finished.h"
#include "platform/files/known_folders.h"

namespace vellumo::engine {

namespace {

constexpr const char* kStage = "session_kv_cache";

void log_session(core::RuntimeState& state, const std::string& request_id, core::LogLevel level,
                 std::string message) {
  core::push_inference_event(
      state, core::InferenceLogEntry(request_id, level, kStage, std::move(message)));
}

// The record names a single owner, so with more than one slot it could not tell whose state a slot
// holds.
bool engine_takes_session_actions(const core::RuntimeState& state) {
  return state.model_loaded.load(std::memory_order_relaxed) != 0 &&
         state.slot_restore_allowed.load(std::memory_order_relaxed) != 0 &&
         active_engine_slot_count(state) == 1;
}

// The in-flight registration of the restore step: it counts as a request until it ends.
class InFlightRegistration {
 public:
  // The destructor gives the count back on each way out, early returns and exceptions included.
  // Copying is disabled so that one registration cannot finish twice.
  explicit InFlightRegistration(core::RuntimeState& state) : state_(state) {
    state_.active_requests.fetch_add(1);
  }
  ~InFlightRegistration() { gpu::on_request_finished(state_); }
  InFlightRegistration(const InFlightRegistration&) = delete;
  InFlightRegistration& operator=(const InFlightRegistration&) = delete;

 private:
  core::RuntimeState& state_;
};

// The step's own registration is one of the two expected requests, which leaves room for exactly
// one other; a third makes the step ineligible.
bool restore_eligible(const core::RuntimeState& state, core::EndpointKind endpoint_kind) {
  return endpoint_kind == core::EndpointKind::chat_completions &&
         state.active_requests.load() == 2 && engine_takes_session_actions(state) &&
         state.load_busy.load() == 0;
}

boost::asio::awaitable<void> save_previous(core::RuntimeState& state, const std::string& request_id,
                                           SessionSnapshotKey previous,
                                           const SessionCacheConfig& config, std::uint16_t port) {
  auto saved = co_await save_session_snapshot(state, std::move(previous), port, config);
  if (saved) {
    log_session(state, request_id, core::LogLevel::info,
                fmt::format("Checkpointed {} KV tokens for the previous conversation", *saved));
  } else {
    log_session(state, request_id, core::LogLevel::warning,
                "Previous-session checkpoint skipped: " + saved.error());
  }
}

boost::asio::awaitable<void> restore_newest(core::RuntimeState& state,
                                            const std::string& request_id,
                                            const SessionSnapshotKey& key,
                                            const SessionCacheConfig& config, std::uint16_t port) {
  const auto record =
      co_await run_blocking(state.blocking, [&] { return find_session_snapshot(config, key); });
  // A miss is an ordinary outcome: the slot is left alone and the engine evaluates the prompt
  // itself.
  if (!record) {
    log_session(state, request_id, core::LogLevel::info,
                "Session KV cache miss; using ordinary prefix prefill");
    co_return;
  }
  auto restored = co_await llama_slot_action("restore", record->file_name, *state.http, port);
  if (restored) {
    log_session(state, request_id, core::LogLevel::info,
                fmt::format("Loaded {} saved KV tokens; actual prefix reuse awaits engine token "
                            "verification",
                            *restored));
    co_return;
  }
  // Clearing the flag makes `engine_takes_session_actions` fail from then on, so an engine without
  // slot actions is not asked each time. Other errors leave it set, and a later request may try
  // again.
  if (slot_actions_unsupported(restored.error())) {
    state.slot_restore_allowed.store(0, std::memory_order_relaxed);
  }
  log_session(state, request_id, core::LogLevel::warning,
              "Session KV restore skipped; using ordinary prefill: " + restored.error());
}

// The conversation that owns the slot, when its last answer was completed and a save could
// run now.
std::optional<SessionSnapshotKey> checkpoint_owner(core::RuntimeState& state) {
  // Here no request at all may be active, while the restore step expects two, because this path
  // adds no registration of its own.
  if (!session_snapshot_cache_enabled() || !engine_takes_session_actions(state) ||
      state.active_requests.load() != 0) {
    return std::nullopt;
  }
  auto owner = state.session_snapshots.with(
      [](const SessionCheckpoint& record) { return clone_session_checkpoint(record); });
  // The outer optional is empty when the record could not be read, the inner one when there is no
  // completed owner.
  return owner ? std::move(*owner) : std::nullopt;
}

}  // namespace

// Asked on every forwarded request: the switch, which is mostly off, is read before the data
// folder is worked out.
bool session_snapshot_cache_enabled() {
  // The first variable must be exactly "1", while the second turns the cache off by being set at
  // all, whatever its value.
  return platform::env_value("VELLUMO_SESSION_SLOT_CACHE") == "1" &&
         !platform::env_is_set("VELLUMO_NO_SLOT_CACHE") && platform::local_app_data_dir();
}

boost::asio::awaitable<void> checkpoint_session_before_unload(
    std::shared_ptr<core::RuntimeState> state, std::string request_id) {
  // Acquired before the owner is looked up, so that the checks, the save and the pruning all run
  // under the same permit.
  const auto permit = co_await state->model_load_gate.acquire();
  const auto owner = checkpoint_owner(*state);
  const auto target = owner ? current_slot_cache_target(*state) : std::nullopt;
  auto config = session_cache_config(state->disk_free_bytes);
  if (!owner || !target || !config) {
    co_return;
  }
  // A failed save is only logged, and the pruning below still runs.
  auto saved = co_await save_session_snapshot(*state, *owner, target->engine_port, *config);
  if (saved) {
    log_session(
        *state, request_id, core::LogLevel::info,
        fmt::format("Saved {} completed-session KV tokens before unloading the engine", *saved));
  } else {
    log_session(*state, request_id, core::LogLevel::warning,
                "Session checkpoint before engine unload skipped: " + saved.error());
  }
  (void)co_await run_blocking(state->blocking,
                              [&] { return prune_session_snapshots(*config, owner->key); });
}

boost::asio::awaitable<std::optional<SessionSnapshotKey>> restore_session_snapshot(
    AsyncSemaphore::Permit permit, std::shared_ptr<core::RuntimeState> state,
    std::string request_id, core::EndpointKind endpoint_kind,
    std::optional<std::string> harness_scope, nlohmann::json body) {
  const AsyncSemaphore::Permit gate = std::move(permit);
  // Declared after the gate, so the registration ends before the gate is given back.
  const InFlightRegistration registration(*state);
  // Evaluated after the registration, whose count the test for two active requests includes.
  const bool eligible = restore_eligible(*state, endpoint_kind);
  std::optional<SessionSnapshotKey> key;
  // Without eligibility the key stays empty and the request body is not processed for one.
  if (eligible) {
    key = co_await run_blocking(state->blocking,
                                [&] { return session_snapshot_key(*state, body, harness_scope); });
  }
  // Runs for ineligible requests too. They empty the record, so that the slot's contents are not
  // saved later under the key of a conversation that may no longer be in it.
  const auto swap = state->session_snapshots.with(
      [&](SessionCheckpoint& record) { return swap_session_checkpoint(record, key, eligible); });
  if (!swap || !key) {
    co_return std::nullopt;
  }
  // The slot was last used by this same conversation and its answer was completed, so there is
  // nothing to save or load.
  if (swap->outcome == SessionSwap::Outcome::same_conversation) {
    co_return key;
  }
  const auto port = state->engine_port.read();
  auto config = session_cache_config(state->disk_free_bytes);
  if (!port || !config) {
    co_return std::nullopt;
  }
  // Saved before the restore, because loading a snapshot replaces what the slot holds and the
  // previous conversation's state would be lost.
  if (swap->previous) {
    co_await save_previous(*state, request_id, *swap->previous, *config, *port);
  }
  co_await restore_newest(*state, request_id, *key, *config, *port);
  (void)co_await run_blocking(state->blocking,
                              [&] { return prune_session_snapshots(*config, key->key); });
  // Returned after a miss or a failed restore as well, since the record already names this
  // conversation as the slot's owner.
  co_return key;
}

}  // namespace vellumo::engine
