#pragma once
// File paths shown as text (to the window, in settings files).
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {

// `path` as UTF-8 text; characters that cannot be shown in UTF-8 (bytes that are not UTF-8 on
// POSIX, unpaired surrogates on Windows) become U+FFFD. Never throws.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// The path named by UTF-8 `text` (converted to the native form on Windows).
std::filesystem::path path_from_utf8(std::string_view text);

// `path` as UTF-8 text for the window's records, written only when it is valid Unicode.
// Error: "path contains invalid UTF-8 characters" (bytes that are not UTF-8 on POSIX, unpaired
// surrogates on Windows). Never throws.
Result<std::string> path_to_window_text(const std::filesystem::path& path);

}  // namespace vellumo::core
