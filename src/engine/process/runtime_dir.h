#pragma once
// The folder the llama.cpp runtime is unpacked into, and the search for files below a folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace vellumo::engine {

// "<data folder>/Vellumo/runtime" (%LOCALAPPDATA%\Vellumo\runtime); without a local data
// folder, "Vellumo/runtime" in this user's private temporary folder. Error: the private
// folder's text when it cannot be made safe. Creates nothing but that private folder.
Result<std::filesystem::path> runtime_dir();

// The first regular file named `name` (ASCII letters compared without case) in `folder` or its
// sub-folders, searched depth first in listing order; `depth` 1 searches the folder alone,
// each more level one folder level deeper (4: the folder and three levels below it). None for
// depth 0, a path that is not a folder, or no hit; unreadable folders and entries are skipped.
// Blocking folder scan: run it on the blocking pool from async code.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::string_view name, unsigned depth);

}  // namespace vellumo::engine
