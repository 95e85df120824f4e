#pragma once
// The delta document (schema 3) of a scoped archive: a follow-up request of a conversation that
// only appended messages is stored as those messages plus a reference to the last full archive
// of its scope, checked against that file's bytes.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/archive/archived_plan.h"

namespace vellumo::context {

// Base files larger than this are never read back.
inline constexpr std::uint64_t kArchiveBaseFileLimit = 33ULL * 1024 * 1024;

// The schema-3 document of `full_document` against the registered base of (folder, scope), or
// none when there is no base, the base file is missing, changed or too large, an earlier
// message differs, the appended messages exceed a quarter of the encoded request, or the
// document would not rebuild the request exactly. None is not an error: the caller stores the
// full document. REQUIRES: archive_lock is held (the registry is read inside it).
std::optional<nlohmann::json> build_scoped_archive_envelope(
    const std::filesystem::path& folder, const nlohmann::json& full_document,
    const ArchivedPlan& plan, const std::vector<IndexedMessage>& offloaded, std::string_view scope);

}  // namespace vellumo::context
