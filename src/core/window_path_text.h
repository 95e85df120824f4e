#pragma once
// File-system paths in the window's records: written as strings, and only when they are
// valid Unicode.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace vellumo::core {

// `path` as UTF-8 text. Error: "path contains invalid UTF-8 characters" (bytes that are not
// UTF-8 on POSIX, unpaired surrogates on Windows). Never throws.
Result<std::string> path_to_window_text(const std::filesystem::path& path);

}  // namespace vellumo::core
