/*
 * Keeps a short list of archive bases in memory behind one mutex, with the newest at the back.
 * Registering a key again removes its old entry and appends the new one, so the front is the entry
 * registered longest ago; lookups do not change the order. A lookup hands out a copy, so no
 * reference into the list outlives the lock.
 */
#include "context/archive/archive_base_registry.h"

#include <algorithm>
#include <vector>

#include "base/guarded.h"

namespace vellumo::context {

namespace {

namespace fs = std::filesystem;

// Entries in insertion order, at most one per (folder, scope). Guarded by its own mutex, which
// is taken only while archive_lock is held.
Guarded<std::vector<ArchiveBaseEntry>>& registry() {
  static Guarded<std::vector<ArchiveBaseEntry>> entries("Archive base registry lock failed");
  return entries;
}

bool same_key(const ArchiveBaseEntry& entry, const fs::path& folder, std::string_view scope) {
  // Normalising is textual and does not touch the disk: "a/./b" matches "a/b", but a symbolic link
  // and its target stay different folders.
  return entry.folder.lexically_normal() == folder.lexically_normal() && entry.scope == scope;
}

}  // namespace

void register_archive_base(const fs::path& folder, std::string_view scope,
                           std::string_view archive_id, std::string_view stored,
                           std::uint64_t message_count) {
  // The entry is built, and the whole document hashed, before the mutex is taken, which keeps the
  // locked part short.
  ArchiveBaseEntry entry{folder, std::string(scope), std::string(archive_id), sha256(stored),
                         message_count};
  (void)registry().with([&](std::vector<ArchiveBaseEntry>& entries) {
    std::erase_if(entries,
                  [&](const ArchiveBaseEntry& old) { return same_key(old, folder, scope); });
    entries.push_back(std::move(entry));
    // A call adds at most one entry, so removing one restores the limit: a 17th distinct key
    // pushes out the front.
    if (entries.size() > kArchiveBaseLimit) {
      entries.erase(entries.begin());
    }
  });
}

std::optional<ArchiveBaseEntry> find_archive_base(const fs::path& folder, std::string_view scope) {
  auto found = registry().with([&](std::vector<ArchiveBaseEntry>& entries) {
    const auto it =
        std::find_if(entries.begin(), entries.end(),
                     [&](const ArchiveBaseEntry& entry) { return same_key(entry, folder, scope); });
    return it == entries.end() ? std::nullopt : std::optional<ArchiveBaseEntry>(*it);
  });
  // Two layers are flattened here: the outer is empty when the lock failed, the inner when no
  // entry matched.
  return found ? *found : std::nullopt;
}

}  // namespace vellumo::context
