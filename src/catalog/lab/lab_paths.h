#pragma once
// The paths of the isolated runtime Lab: the root named by VELLUMO_VERSIONED_RUNTIME_LAB_ROOT,
// canonical forms, and the containment checks made on canonical paths, so links and junctions
// that lead out are caught. Nothing is cached: every call reads the variable and the disk again.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::catalog {

inline constexpr const char* kLabRootVariable = "VELLUMO_VERSIONED_RUNTIME_LAB_ROOT";
inline constexpr std::string_view kLabRootName = "Vellumo-VersionedRuntime-Lab";

// The variable's value as a path; none when it is unset, empty or not valid Unicode.
std::optional<std::filesystem::path> lab_root_setting();

// The canonical form of `path` (absolute, links resolved, it must exist). Error: the system's
// text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Whether the last component of the canonical `root` is exactly "Vellumo-VersionedRuntime-Lab"
// (byte for byte, case-sensitive).
bool is_isolated_lab_root(const std::filesystem::path& root);

// Whether canonical `path` lies inside canonical `folder`: every component of `folder` begins
// `path`, and `path` has more. Pure.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Whether `path` names a regular file (links followed); false when it cannot be asked.
bool is_regular_file_path(const std::filesystem::path& path);

}  // namespace vellumo::catalog
