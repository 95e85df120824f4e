/*
 * Keeps session snapshots on disk as pairs: a data file written by the engine and a small metadata
 * file describing it. A commit renames the staged data file into place and writes the metadata
 * last, so a pair becomes visible to lookups only when complete. Lookups and the prune both start
 * from the metadata files and skip any record that does not match its data file. The prune also
 * clears what unfinished saves left behind. No index is held in memory: each call scans the
 * directory anew.
 */
#include "engine/kv_cache/session_snapshot_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/json_write.h"
#include "base/saturating.h"
#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "engine/kv_cache/slot_cache.h"
#include "platform/files/new_file.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxMetadataBytes = 4096;
// One day, the age a leftover must exceed before it is removed, which leaves a save still in
// progress alone.
constexpr std::uint64_t kStrayAgeSeconds = 86'400;
// Fourteen days, measured on the metadata file; older snapshots are pruned even when the quota has
// room.
constexpr std::uint64_t kSnapshotAgeSeconds = 1'209'600;
constexpr std::string_view kMetaSuffix = ".meta.json";
// Comes after ".bin", so a staged file fails is_session_snapshot_name and is not taken for a
// finished snapshot.
constexpr std::string_view kStagingSuffix = "-staging";

std::string data_file_name(std::string_view key, std::uint64_t generation) {
  return fmt::format("sess-{}-{}.bin", key, generation);
}

// Appends to the full name instead of replacing the extension: a name ending in ".bin" becomes one
// ending in ".bin.meta.json".
fs::path meta_path(const fs::path& data_file) {
  return fs::path(data_file).concat(std::string(kMetaSuffix));
}

// Empty text is refused, because all_of would accept it.
bool all_of(std::string_view text, bool (*accept)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}

// The cast is needed: isxdigit is undefined for negative char values. Upper-case digits pass too.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A regular file, examined without following links; its size or none.
std::optional<std::uint64_t> regular_file_size(const fs::path& path, std::error_code& error) {
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) {
    return std::nullopt;
  }
  const auto size = fs::file_size(path, error);
  if (error) {
    return std::nullopt;
  }
  return size;
}

// A dangling link counts as existing; an entry whose status cannot be read does not.
bool exists_unfollowed(const fs::path& path) {
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Seconds since the entry's last write; none for a time in the future or an unreadable one.
std::optional<std::uint64_t> age_seconds(const fs::path& path) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) {
    return std::nullopt;
  }
  return seconds_since(written);
}

// ordered_json writes the members in the order they are set here; parse_record numbers its fields
// in the same order.
nlohmann::ordered_json record_json(const SnapshotRecord& record) {
  nlohmann::ordered_json json;
  json["schema"] = record.schema;
  json["key"] = record.key;
  json["model_fingerprint"] = record.model_fingerprint;
  json["context"] = record.context;
  json["kv_type"] = record.kv_type;
  json["file_name"] = record.file_name;
  json["generation"] = record.generation;
  json["tokens"] = record.tokens;
  json["bytes"] = record.bytes;
  return json;
}

Result<SnapshotRecord> parse_record(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) {
    return fail(value.error());
  }
  if (!value->is_object()) {
    return fail("not an object");
  }
  return read_record(*value, [](RecordReader& r) {
    return SnapshotRecord{.schema = r.field<std::uint32_t>("schema", 0),
                          .key = r.field<std::string>("key", 1),
                          .model_fingerprint = r.field<std::string>("model_fingerprint", 2),
                          .context = r.field<std::uint32_t>("context", 3),
                          .kv_type = r.field<std::string>("kv_type", 4),
                          .file_name = r.field<std::string>("file_name", 5),
                          .generation = r.field<std::uint64_t>("generation", 6),
                          .tokens = r.field<std::uint64_t>("tokens", 7),
                          .bytes = r.field<std::uint64_t>("bytes", 8)};
  });
}

// The file name must be exactly the one rebuilt from key and generation. That limits it to a plain
// name without separators, so joining it to the directory stays inside, and it rejects variants
// such as a generation written with leading zeros.
bool consistent(const SnapshotRecord& record) {
  return record.schema == 1 && is_session_snapshot_name(record.file_name) &&
         record.key.size() == 64 && record.tokens != 0 && record.bytes != 0 &&
         record.file_name == data_file_name(record.key, record.generation);
}

// The metadata is written whole under a staging name first and renamed into place, so a
// crash never leaves a partial metadata file that would keep its data file from the prune.
Result<void> write_metadata(const fs::path& path, const std::string& text) {
  const fs::path staged = fs::path(path).concat(std::string(kStagingSuffix));
  auto created = platform::create_new_file(staged, text);
  std::error_code error;
  if (created) {
    fs::rename(staged, path, error);
    if (!error) {
      return {};
    }
    fs::remove(staged, error);
    return fail("Metadata file create failed: " + error.message());
  }
  // A failure at the create step means this call made no file, and whatever has the name may
  // belong to something else. After a failed write or flush the partial file is this call's own
  // and is removed.
  if (created.error().step != platform::NewFileStep::create) {
    fs::remove(staged, error);
  }
  switch (created.error().step) {
    case platform::NewFileStep::create:
      return fail("Metadata file create failed: " + created.error().reason);
    case platform::NewFileStep::write:
      return fail("Metadata write failed: " + created.error().reason);
    case platform::NewFileStep::sync:
      break;
  }
  return fail("Metadata sync failed: " + created.error().reason);
}

// A staged data file or staged metadata file of a snapshot.
bool is_staged_snapshot_name(std::string_view name) {
  if (!name.ends_with(kStagingSuffix)) {
    return false;
  }
  // Strips from the end: a name in ".bin.meta.json-staging" loses "-staging", then ".meta.json",
  // and the remaining ".bin" name is tested. Staged data files have only the first suffix to lose.
  name.remove_suffix(kStagingSuffix.size());
  if (name.ends_with(kMetaSuffix)) {
    name.remove_suffix(kMetaSuffix.size());
  }
  return is_session_snapshot_name(name);
}

// Staged files and data files without metadata, left by a save that did not finish.
void remove_stray_files(const SessionCacheConfig& config) {
  std::error_code error;
  fs::directory_iterator entries(config.directory, error);
  if (error) {
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    const std::string name = core::path_to_utf8_lossy(entry.path().filename());
    const bool staged = is_staged_snapshot_name(name);
    // A commit is briefly in this state too, between renaming the data file and writing its
    // metadata; the age limit below keeps such a file.
    const bool orphan =
        is_session_snapshot_name(name) && !exists_unfollowed(meta_path(entry.path()));
    if (!staged && !orphan) {
      continue;
    }
    std::error_code kind_error;
    const auto age = age_seconds(entry.path());
    // An unknown age, including a write time in the future, keeps the file, as does being anything
    // other than a regular file.
    if (fs::is_regular_file(fs::symlink_status(entry.path(), kind_error)) && !kind_error && age &&
        *age > kStrayAgeSeconds) {
      fs::remove(entry.path(), kind_error);
    }
  }
}

// Superseded generations first, then the newest of each key; each group oldest first.
std::vector<SnapshotRecord> prune_order(std::vector<SnapshotRecord> records) {
  std::map<std::string, std::uint64_t> newest;
  for (const SnapshotRecord& record : records) {
    auto& generation = newest[record.key];
    generation = std::max(generation, record.generation);
  }
  // With generations 5 and 9 of key A and 3 of key B the order is A5, B3, A9: A5 is superseded and
  // goes first although B3 is older.
  std::stable_sort(records.begin(), records.end(),
                   [&](const SnapshotRecord& a, const SnapshotRecord& b) {
                     const bool a_newest = newest[a.key] == a.generation;
                     const bool b_newest = newest[b.key] == b.generation;
                     if (a_newest != b_newest) {
                       return !a_newest;
                     }
                     return a.generation < b.generation;
                   });
  return records;
}

}  // namespace

// Quota and headroom are not set here and keep the defaults of SessionCacheConfig.
Result<SessionCacheConfig> session_cache_config(platform::DiskFreeQuery free_bytes) {
  auto directory = slot_cache_dir();
  if (!directory) {
    return fail(directory.error());
  }
  return SessionCacheConfig{.directory = std::move(*directory),
                            .free_bytes = std::move(free_bytes)};
}

fs::path session_snapshot_path(const SessionCacheConfig& config, std::string_view key,
                               std::uint64_t generation) {
  return config.directory / data_file_name(key, generation);
}

// The staged file lies in the same directory as its final name, so promoting it is a rename and
// not a copy.
fs::path session_snapshot_staging_path(const SessionCacheConfig& config, std::string_view key,
                                       std::uint64_t generation) {
  return config.directory / (data_file_name(key, generation) + std::string(kStagingSuffix));
}

bool is_session_snapshot_name(std::string_view name) {
  constexpr std::string_view kPrefix = "sess-";
  constexpr std::string_view kSuffix = ".bin";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      name.size() < kPrefix.size() + 64 + 1 + 1 + kSuffix.size()) {
    return false;
  }
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return all_of(middle.substr(0, 64), is_hex) && middle[64] == '-' &&
         all_of(middle.substr(65), is_digit);
}

// Checks everything before the first change on disk. If the process stops between the rename and
// the metadata, the data file has no metadata: lookups do not see it and a later prune removes it
// as a stray.
Result<void> commit_session_snapshot(const SessionCacheConfig& config,
                                     const SessionSnapshotKey& key, std::uint64_t generation,
                                     std::uint64_t tokens, std::uint64_t free_bytes) {
  if (tokens == 0) {
    return fail("No KV tokens saved");
  }
  // Only the headroom is compared, since the staged file already occupies its space.
  if (free_bytes < config.headroom) {
    return fail("Insufficient disk headroom");
  }
  const fs::path staged = session_snapshot_staging_path(config, key.key, generation);
  std::error_code error;
  const auto status = fs::symlink_status(staged, error);
  if (!fs::exists(status)) {
    // A missing file may be reported through the status alone with the error code clear, so a
    // reason is supplied for the message.
    const auto why = error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
    return fail("Staged KV absent: " + why.message());
  }
  const auto size = regular_file_size(staged, error);
  // A file larger than the whole quota could not be kept within it even after pruning everything
  // else.
  if (!size || *size == 0 || *size > config.quota) {
    return fail("Staged KV invalid or exceeds cache quota");
  }
  const fs::path data = session_snapshot_path(config, key.key, generation);
  // Checked first because a rename can silently replace an existing file.
  if (exists_unfollowed(data) || exists_unfollowed(meta_path(data))) {
    return fail("Snapshot generation already exists");
  }
  fs::rename(staged, data, error);
  if (error) {
    return fail("Could not promote KV snapshot: " + error.message());
  }
  // The schema keeps the struct's default; consistent accepts only 1 when the record is read back.
  const SnapshotRecord record{.key = key.key,
                              .model_fingerprint = key.scope,
                              .context = key.context,
                              .kv_type = key.kv_type,
                              .file_name = data_file_name(key.key, generation),
                              .generation = generation,
                              .tokens = tokens,
                              .bytes = *size};
  return write_metadata(meta_path(data), to_compact(record_json(record)));
}

std::optional<SnapshotRecord> read_snapshot_record(const SessionCacheConfig& config,
                                                   const fs::path& entry) {
  const std::string name = core::path_to_utf8_lossy(entry.filename());
  // A cheap filter by name; 14 is the length of ".bin.meta.json". The strict name rule is applied
  // later to the file name inside the record.
  if (name.size() < 14 || !name.starts_with("sess-") || !name.ends_with(".bin.meta.json")) {
    return std::nullopt;
  }
  std::error_code error;
  const auto size = regular_file_size(entry, error);
  if (!size || *size > kMaxMetadataBytes) {
    return std::nullopt;
  }
  const auto text = core::read_settings_file(entry, kMaxMetadataBytes);
  if (!text) {
    return std::nullopt;
  }
  auto record = parse_record(*text);
  if (!record || !consistent(*record)) {
    return std::nullopt;
  }
  // A data file that is missing, cut short or grown makes the record invalid, so it is neither
  // offered for a restore nor counted by the prune.
  const auto data_size = regular_file_size(config.directory / record->file_name, error);
  if (!data_size || *data_size != record->bytes) {
    return std::nullopt;
  }
  return std::move(*record);
}

// Records come in directory order, which is unspecified; callers that need an order make their
// own. An unreadable directory gives an empty list.
std::vector<SnapshotRecord> collect_snapshot_files(const SessionCacheConfig& config) {
  std::vector<SnapshotRecord> records;
  std::error_code error;
  fs::directory_iterator entries(config.directory, error);
  if (error) {
    return records;
  }
  for (const fs::directory_entry& entry : entries) {
    if (auto record = read_snapshot_record(config, entry.path())) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

std::optional<SnapshotRecord> find_session_snapshot(const SessionCacheConfig& config,
                                                    const SessionSnapshotKey& key) {
  std::optional<SnapshotRecord> best;
  for (SnapshotRecord& record : collect_snapshot_files(config)) {
    const bool matches = record.key == key.key && record.model_fingerprint == key.scope &&
                         record.context == key.context && record.kv_type == key.kv_type;
    // With equal generations the record met later wins. Moving it out is fine because the list is
    // a temporary owned by this loop.
    if (matches && (!best || record.generation >= best->generation)) {
      best = std::move(record);
    }
  }
  return best;
}

// Deletes in prune_order until the total fits the quota, and expired snapshots regardless of the
// total. With a quota of 10, keep_key A, and A5, B3 and A9 of size 4 each, the total is 12: A5
// goes, leaving 8, so B3 stays unless it has expired.
Result<void> prune_session_snapshots(const SessionCacheConfig& config,
                                     const std::optional<std::string>& keep_key) {
  remove_stray_files(config);
  const std::vector<SnapshotRecord> records = prune_order(collect_snapshot_files(config));
  std::optional<std::uint64_t> protected_generation;
  std::uint64_t total = 0;
  for (const SnapshotRecord& record : records) {
    total = saturating_add(total, record.bytes);
    if (keep_key && record.key == *keep_key) {
      // Only the newest generation of the kept key is protected; its older ones can still be
      // deleted.
      protected_generation = std::max(protected_generation.value_or(0), record.generation);
    }
  }
  for (const SnapshotRecord& record : records) {
    const fs::path data = config.directory / record.file_name;
    const auto age = age_seconds(meta_path(data));
    // Evaluated anew for each record, as the total shrinks with every deletion. An age that cannot
    // be read does not make a record due.
    const bool due = total > config.quota || (age && *age > kSnapshotAgeSeconds);
    const bool kept =
        keep_key && record.key == *keep_key && protected_generation == record.generation;
    if (!due || kept) {
      continue;
    }
    std::error_code error;
    // Metadata goes first: if the data file then remains, it is a stray that a later prune
    // removes. In the opposite order the leftover metadata would fail read_snapshot_record and
    // match no stray rule, so it would stay.
    fs::remove(meta_path(data), error);
    if (error) {
      return fail("Snapshot metadata prune failed: " + error.message());
    }
    fs::remove(data, error);
    if (error) {
      return fail("Snapshot prune failed: " + error.message());
    }
    // The min keeps the unsigned total from wrapping below zero, which could otherwise happen
    // after the sum has saturated.
    total -= std::min(total, record.bytes);
  }
  return {};
}

}  // namespace vellumo::engine
