#pragma once
// The managed runtime folder and the search for the engine inside it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::catalog {

// "<application data folder>/runtime" (%LOCALAPPDATA%\Vellumo\runtime); without a local data
// folder, "Vellumo/runtime" in this user's private temporary folder. Error: that private folder
// cannot be made safe.
Result<std::filesystem::path> runtime_dir();

// The first regular file named `name` (ASCII letters compared without case) in `folder` or in
// the folders below it, at most `depth` levels counting `folder` itself, visiting entries in
// listing order; none when depth is 0, `folder` is no folder, or nothing matches. Unreadable
// folders and entries count as empty. Blocking: the blocking pool only.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::size_t depth);

}  // namespace vellumo::catalog
