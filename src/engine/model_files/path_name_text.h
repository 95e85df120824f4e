#pragma once
// File names as exact text, for the checks that refuse a name that is not valid Unicode.
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::engine {

// The file name of `path` as UTF-8, or none when the path has no file name or the name is not
// valid Unicode (bytes that are not UTF-8 on POSIX, unpaired surrogates on Windows). Pure;
// any thread.
std::optional<std::string> file_name_text(const std::filesystem::path& path);

}  // namespace vellumo::engine
