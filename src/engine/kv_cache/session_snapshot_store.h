#pragma once
// The session snapshot store: per-conversation slot files "sess-<key>-<generation>.bin" in
// the slots folder, each accepted only with a consistent "<data file>.meta.json" record,
// bounded by a quota and pruned by age.
//
// Nothing is kept in memory: every find and prune lists the folder and reads the metadata
// anew. The functions keep no lock of their own; their callers run saves, restores and prunes
// under the model-load gate, so no two overlap. All of them do blocking file work.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/kv_cache/session_snapshot_key.h"
#include "platform/machine.h"

namespace vellumo::engine {

struct SessionCacheConfig {
  std::filesystem::path directory;       // the slots folder
  std::uint64_t quota = 8ull << 30;      // one snapshot, and all of them together
  std::uint64_t headroom = 10ull << 30;  // free space left after a save
  platform::DiskFreeQuery free_bytes;    // free bytes for this user on a path's volume
};

// The configuration of the slots folder with the disk query `free_bytes` (the state's).
// Fails only when the slots folder has no safe place (see slot_cache_dir).
Result<SessionCacheConfig> session_cache_config(platform::DiskFreeQuery free_bytes);

// The content of a metadata file; written compactly with the members in this order.
struct SnapshotRecord {
  std::uint32_t schema = 1;
  std::string key;
  std::string model_fingerprint;  // the key's whole scope
  std::uint32_t context = 0;
  std::string kv_type;
  std::string file_name;  // "sess-<key>-<generation>.bin"
  std::uint64_t generation = 0;
  std::uint64_t tokens = 0;
  std::uint64_t bytes = 0;  // size of the data file

  bool operator==(const SnapshotRecord&) const = default;
};

// "sess-<key>-<generation>.bin" in the folder, and the same followed by "-staging".
std::filesystem::path session_snapshot_path(const SessionCacheConfig& config, std::string_view key,
                                            std::uint64_t generation);
std::filesystem::path session_snapshot_staging_path(const SessionCacheConfig& config,
                                                    std::string_view key, std::uint64_t generation);

// Whether `name` is "sess-", 64 hex digits (either case), "-", one or more decimal digits,
// ".bin", and nothing else. Pure.
bool is_session_snapshot_name(std::string_view name);

// Accepts a staged data file the engine wrote: checks (first failure wins) "No KV tokens
// saved", "Insufficient disk headroom" (free below the headroom), "Staged KV absent: <why>",
// "Staged KV invalid or exceeds cache quota" (a folder, a link, empty or above the quota),
// "Snapshot generation already exists"; then renames it into place ("Could not promote KV
// snapshot: <why>") and writes its metadata as a new file under "<metadata>-staging", renamed
// into place ("Metadata file create failed: <why>", "Metadata write failed: <why>", "Metadata
// sync failed: <why>"). A failure after the rename leaves a data file without metadata, which
// the prune removes after a day.
Result<void> commit_session_snapshot(const SessionCacheConfig& config,
                                     const SessionSnapshotKey& key, std::uint64_t generation,
                                     std::uint64_t tokens, std::uint64_t free_bytes);

// The record of the metadata file `entry`, when it is accepted: a "sess-<...>.bin.meta.json"
// regular file of at most 4,096 bytes holding all nine members once, schema 1, a valid
// "file_name" made of its own key and generation, non-zero tokens and bytes, and a regular
// data file of exactly "bytes" bytes. None otherwise.
std::optional<SnapshotRecord> read_snapshot_record(const SessionCacheConfig& config,
                                                   const std::filesystem::path& entry);

// Every accepted record of the folder, in listing order; empty for a folder that cannot be
// listed.
std::vector<SnapshotRecord> collect_snapshot_files(const SessionCacheConfig& config);

// The accepted record of `key` (key, scope, context and kv_type equal) with the largest
// generation, the later listed among equals; none without one.
std::optional<SnapshotRecord> find_session_snapshot(const SessionCacheConfig& config,
                                                    const SessionSnapshotKey& key);

// Removes staged data and metadata files and metadata-less data files older than a day, then
// accepted snapshots by age (metadata older than 14 days) and quota: superseded generations first,
// oldest first, then the newest of each conversation, least recently saved first; the newest
// snapshot of `keep_key` is never removed. Errors: "Snapshot metadata prune failed: <why>",
// "Snapshot prune failed: <why>" (the prune stops there).
Result<void> prune_session_snapshots(const SessionCacheConfig& config,
                                     const std::optional<std::string>& keep_key);

}  // namespace vellumo::engine
