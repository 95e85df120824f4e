#pragma once
// The process's memory of the last full scoped archive of each (folder, scope), the base that
// later delta documents of the same conversation refer to. Starts empty at each start of the
// application and is never saved.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/hashing.h"

namespace vellumo::context {

// One stored full document that delta documents may build on.
struct ArchiveBaseEntry {
  std::filesystem::path folder;
  std::string scope;
  std::string archive_id;
  Sha256Digest digest{};            // of the stored file's bytes
  std::uint64_t message_count = 0;  // elements of the stored "original"."messages"
};

// At most this many entries are kept; the oldest goes first.
inline constexpr std::size_t kArchiveBaseLimit = 16;

// Replaces the entry of (folder, scope) with one for `archive_id`, whose file holds `stored`,
// and drops the oldest entry beyond the limit. A poisoned registry lock: nothing happens.
// Lock rule: the registry mutex is taken only inside archive_lock, never the other way round.
void register_archive_base(const std::filesystem::path& folder, std::string_view scope,
                           std::string_view archive_id, std::string_view stored,
                           std::uint64_t message_count);

// A copy of the entry of (folder, scope), the folders compared as paths; none when there is
// none or the registry lock is poisoned. Same lock rule as register_archive_base.
std::optional<ArchiveBaseEntry> find_archive_base(const std::filesystem::path& folder,
                                                  std::string_view scope);

}  // namespace vellumo::context
