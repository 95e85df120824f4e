#pragma once
// One conversation's disk recall file: {"schema":1,"turns":[[message, ...], ...]}, the complete
// turns the planner archived out of the window, oldest commit first, written compactly with
// keys in ascending byte order. Files only grow: stored turns are never edited or removed.
#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"

namespace vellumo::context {

// A file holds at most 8 MiB of encoded document.
inline constexpr std::uint64_t kDiskRecallFileLimit = 8ULL * 1024 * 1024;

// The stored turns of `path`, in file order; empty when the file does not exist. Errors:
// "Disk recall read failed", "Disk recall session quota exceeded" (a file over 8 MiB),
// "Invalid disk recall archive" (not JSON), "Unsupported disk recall schema" ("schema" not the
// integer 1), "Invalid disk recall turns" ("turns" missing or not an array of arrays).
// REQUIRES: disk_recall_lock is held. Blocking.
Result<std::vector<nlohmann::json>> read_disk_recall_file(const std::filesystem::path& path);

// The lowercase hex SHA-256 of the compact JSON array of a turn's messages, which identifies
// the turn for deduplication.
std::string turn_digest(const nlohmann::json& messages);

// Serialises every search and commit of every conversation in the process, so a commit's
// read-modify-write and its folder quota sum never interleave with another commit or a search.
// Independent of archive_lock: neither is held while the other is taken. Poisoned: "Disk
// recall lock failed".
Guarded<std::monostate>& disk_recall_lock();

}  // namespace vellumo::context
