/*
 * Saves the engine's slot in three steps: preflight checks on the blocking pool, the slot action
 * over HTTP, then the commit on the blocking pool again. The engine writes to a staging name, and
 * the store gives the file its final name only after checking it. All three steps share one
 * generation number, which ties the staged file, the final file and the metadata together.
 */
#include "engine/kv_cache/session_snapshot_save.h"

#include <system_error>

#include "base/blocking_call.h"
#include "base/clock.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "engine/model_files/path_name_text.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLowHeadroom =
    "Session KV snapshot skipped: insufficient preflight disk headroom";

// The checks before the engine is asked; answers the staged file's bare name.
Result<std::string> prepare(const SessionCacheConfig& config, const SessionSnapshotKey& key,
                            std::uint64_t generation) {
  std::error_code error;
  fs::create_directories(config.directory, error);
  if (error) {
    return fail("Cannot prepare session KV directory: " + error.message());
  }
  const auto free_bytes = config.free_bytes(config.directory);
  // The snapshot's size is unknown until the engine has written it, so room for a whole quota is
  // required on top of the headroom. With a quota of 10 GiB and a headroom of 2 GiB, 11 GiB free
  // is refused.
  if (!free_bytes || *free_bytes < config.quota + config.headroom) {
    return fail(kLowHeadroom);
  }
  const fs::path staged = session_snapshot_staging_path(config, key.key, generation);
  // Links are not followed, so even a dangling link under either name counts as a collision.
  if (fs::exists(fs::symlink_status(staged, error)) ||
      fs::exists(fs::symlink_status(session_snapshot_path(config, key.key, generation), error))) {
    return fail("Session KV snapshot generation collision");
  }
  auto name = file_name_text(staged);
  if (!name) {
    return fail("Invalid session snapshot staging name");
  }
  return std::move(*name);
}

// Commits the staged file; a refused commit deletes it.
Result<void> commit(const SessionCacheConfig& config, const SessionSnapshotKey& key,
                    std::uint64_t generation, std::uint64_t tokens) {
  // Asked again because the engine has just written the file. A failed query counts as 0 free
  // bytes, which the commit refuses for any headroom above zero.
  const auto free_bytes = config.free_bytes(config.directory);
  auto committed = commit_session_snapshot(config, key, generation, tokens, free_bytes.value_or(0));
  if (!committed) {
    std::error_code ignored;
    fs::remove(session_snapshot_staging_path(config, key.key, generation), ignored);
  }
  return committed;
}

}  // namespace

boost::asio::awaitable<Result<std::uint64_t>> save_session_snapshot(core::RuntimeState& state,
                                                                    SessionSnapshotKey key,
                                                                    std::uint16_t port,
                                                                    SessionCacheConfig config) {
  const std::uint64_t generation = system_clock().wall_epoch_ms();
  // The lambda captures by reference; key and config are by-value parameters, so they live in the
  // coroutine frame across the suspension. The state is a reference and must be kept alive by the
  // caller.
  auto staged_name =
      co_await run_blocking(state.blocking, [&] { return prepare(config, key, generation); });
  if (!staged_name) {
    co_return fail(std::move(staged_name.error()));
  }
  // The engine receives a bare name while the commit looks in config.directory, so the engine's
  // slot folder has to be that same directory.
  auto saved = co_await llama_slot_action("save", *staged_name, *state.http, port);
  if (!saved) {
    // The engine may have written part of the file before failing; removing a name that does not
    // exist is harmless.
    std::error_code ignored;
    fs::remove(session_snapshot_staging_path(config, key.key, generation), ignored);
    co_return saved;
  }
  auto committed = co_await run_blocking(state.blocking,
                                         [&] { return commit(config, key, generation, *saved); });
  if (!committed) {
    co_return fail(std::move(committed.error()));
  }
  co_return saved;
}

}  // namespace vellumo::engine
