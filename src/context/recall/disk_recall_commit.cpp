/*
 * Adds archived turns to a conversation's file by reading it whole, merging in memory and
 * replacing it, all under one process-wide lock. Validation, deduplication and both size checks
 * come before the write, so a refused commit leaves the stored turns alone. Reaching a storage
 * limit counts as success with a warning and zero stored turns, while malformed turns and file
 * failures are errors.
 */
#include "context/recall/disk_recall_commit.h"

#include <algorithm>
#include <unordered_set>

#include "agents/message_text.h"
#include "base/json_write.h"
#include "base/saturating.h"
#include "context/archive/folder_file_bytes.h"
#include "context/recall/disk_recall_file.h"
#include "context/recall/disk_recall_key.h"
#include "platform/files/durable_file.h"
#include "platform/files/private_folder.h"

namespace vellumo::context {

namespace {

using agents::has_role;
using nlohmann::json;
namespace fs = std::filesystem;

// Must match the text read_disk_recall_file gives for an oversized file, since commit_locked
// compares the two to tell a reached limit from a real failure.
constexpr std::string_view session_quota = "Disk recall session quota exceeded";

// The turns of `archived`: a user message starts one, every other message must sit at the
// position right after the previous message of its turn.
Result<std::vector<json>> group_turns(const std::vector<IndexedMessage>& archived) {
  std::vector<json> turns;
  std::uint64_t last_index = 0;
  for (const auto& [index, message] : archived) {
    if (has_role(message, "user")) {
      // Positions 4, 5, 9, 10 form two turns when 4 and 9 are user messages, as a gap is allowed
      // before a user message. A user message at 4 followed by an assistant message at 6 is
      // refused. The empty test also matters by itself: `last_index` starts at 0, so a leading
      // assistant message at position 1 would otherwise pass and reach back() on an empty vector.
      turns.push_back(json::array());
    } else if (turns.empty() || index != last_index + 1) {
      return fail("Non-contiguous evicted turn");
    }
    turns.back().push_back(message);
    last_index = index;
  }
  for (const auto& turn : turns) {
    const bool instructions = std::any_of(turn.begin(), turn.end(), [](const json& message) {
      return has_role(message, "system") || has_role(message, "developer");
    });
    // back() is valid because a turn holds at least its user message. One bad turn refuses the
    // whole commit.
    if (instructions || !has_role(turn.back(), "assistant")) {
      return fail("Incomplete or instruction-bearing evicted turn");
    }
  }
  return turns;
}

// `stored` followed by the turns of `fresh` whose digest is neither stored nor earlier in
// `fresh`; answers how many were appended.
std::size_t append_new_turns(std::vector<json>& stored, std::vector<json> fresh) {
  std::unordered_set<std::string> digests;
  for (const auto& turn : stored) {
    digests.insert(turn_digest(turn));
  }
  std::size_t appended = 0;
  for (auto& turn : fresh) {
    // The insert both tests and records the digest, so with A stored and B, B, A fresh, one turn
    // is appended.
    if (digests.insert(turn_digest(turn)).second) {
      stored.push_back(std::move(turn));
      ++appended;
    }
  }
  return appended;
}

// Writes `encoded` over `path` within the folder's limit; a limit reached gives a warning.
Result<DiskRecallCommit> store(const fs::path& recall_dir, const fs::path& path,
                               const std::string& encoded, std::size_t appended) {
  if (!platform::create_private_folders(recall_dir)) {
    return fail("Disk recall directory unavailable");
  }
  // Runs before the sum below, so that leftovers of interrupted writes do not use up the folder's
  // limit.
  platform::remove_durable_write_leftovers(recall_dir);
  const auto others = folder_file_bytes(recall_dir, path);
  if (!others) {
    return fail("Disk recall quota check failed");
  }
  // `path` is left out of the sum because its old content is about to be replaced. With 250 MiB in
  // other files, 6 MiB still fits exactly and one more byte does not.
  if (saturating_add(*others, encoded.size()) > kDiskRecallFolderLimit) {
    return DiskRecallCommit{0, "Disk recall total quota exceeded"};
  }
  if (!platform::write_file_durably(path, encoded)) {
    return fail("Disk recall durable commit failed");
  }
  return DiskRecallCommit{appended, {}};
}

// Steps under disk_recall_lock.
Result<DiskRecallCommit> commit_locked(const fs::path& recall_dir, std::string_view key,
                                       const std::vector<IndexedMessage>& archived) {
  const auto path = disk_recall_file_path(recall_dir, key);
  if (!path) {
    return fail(path.error());
  }
  auto stored = read_disk_recall_file(*path);
  if (!stored) {
    return stored.error() == session_quota
               ? Result<DiskRecallCommit>(DiskRecallCommit{0, stored.error()})
               : fail(stored.error());
  }
  auto fresh = group_turns(archived);
  if (!fresh) {
    return fail(fresh.error());
  }
  const std::size_t appended = append_new_turns(*stored, std::move(*fresh));
  // Committing the same turns again ends here, with no write and no warning.
  if (appended == 0) {
    return DiskRecallCommit{};
  }
  const std::string encoded = to_compact(json{{"schema", 1}, {"turns", std::move(*stored)}});
  // Uses the limit the reader enforces; a larger file, once written, would be turned away at the
  // next read.
  if (encoded.size() > kDiskRecallFileLimit) {
    return DiskRecallCommit{0, std::string(session_quota)};
  }
  return store(recall_dir, *path, encoded, appended);
}

}  // namespace

Result<DiskRecallCommit> commit_disk_recall(const fs::path& recall_dir, std::string_view key,
                                            const std::vector<IndexedMessage>& archived) {
  if (archived.empty()) {
    return DiskRecallCommit{};
  }
  auto committed = disk_recall_lock().with(
      [&](std::monostate&) { return commit_locked(recall_dir, key, archived); });
  if (!committed) {
    return fail(committed.error());
  }
  return std::move(*committed);
}

}  // namespace vellumo::context
