#pragma once
// Storing archived turns: after a plan has archived messages, its complete turns are appended
// to the conversation's disk recall file, each turn once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "context/archive/archived_plan.h"

namespace vellumo::context {

// All regular files of the recall folder together hold at most 256 MiB.
inline constexpr std::uint64_t kDiskRecallFolderLimit = 256ULL * 1024 * 1024;

// What a commit did.
struct DiskRecallCommit {
  std::size_t stored = 0;  // turns newly appended
  // Set when a storage limit kept the turns out: "Disk recall session quota exceeded" (the file
  // would pass 8 MiB) or "Disk recall total quota exceeded" (the folder would pass 256 MiB).
  // The file is then unchanged. Not a refusal of the request: the scoped archive already holds
  // the messages, so the planner logs the text and goes on.
  std::string quota_warning;
};

// Groups the `archived` pairs (in plan order) into turns, each a user message followed by the
// messages at the next positions and ending with an assistant message, and appends those not
// stored yet to the file of the conversation `key`, replacing it durably. No pairs: nothing is
// done and the lock is not taken. Errors (the file stays as it was): the key text, "Disk recall
// lock failed", the errors of read_disk_recall_file other than its size limit, "Non-contiguous
// evicted turn", "Incomplete or instruction-bearing evicted turn", "Disk recall directory
// unavailable", "Disk recall quota check failed", "Disk recall durable commit failed".
// Holds disk_recall_lock for its whole run. Blocking: call it on the blocking pool.
Result<DiskRecallCommit> commit_disk_recall(const std::filesystem::path& recall_dir,
                                            std::string_view key,
                                            const std::vector<IndexedMessage>& archived);

}  // namespace vellumo::context
