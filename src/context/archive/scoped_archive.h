#pragma once
// The scoped archive: before a plan that archives or offloads messages (or that concerns a
// request with images) is used, everything needed to rebuild the request as the client sent it
// is stored in one file of the archive folder, "<archive id>.json", written compactly with keys
// in ascending byte order. Files and folders are private to the user; files are never read
// back except to check a delta document's base, and never deleted by the gateway: a full
// folder only refuses new archives.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "context/archive/archived_plan.h"

namespace vellumo::context {

// Stores the archive of one planned request and answers its archive id (32 lowercase hex
// digits). With a `scope` (the conversation key, in coding scope only) the id is derived from
// the content, an archive already stored is found again without a write, and a follow-up that
// only appends messages is stored as a delta document against the scope's last full archive;
// without one the id is random. Errors (the existing files and the bases stay as they were):
// "Invalid archive JSON", "Sliding archive exceeds bounded input limit", "Sliding archive
// exceeds bounded record limit", "Archive lock unavailable", "Could not create sliding archive
// directory", "Scoped archive identity collision or invalid existing archive", "Could not
// inspect scoped archive", "Could not enumerate sliding archive", the quota text of
// archive_quota_message, "Archive write failed; no messages were removed".
// Lock rule: holds archive_lock (one per process) from the folder's creation to the end;
// the archive base registry's mutex is taken only inside it. Blocking: call it on the blocking
// pool.
Result<std::string> write_scoped_archive(const std::filesystem::path& archive_dir,
                                         std::string_view original_body, const ArchivedPlan& plan,
                                         const std::vector<IndexedMessage>& offloaded,
                                         std::optional<std::string_view> scope);

}  // namespace vellumo::context
