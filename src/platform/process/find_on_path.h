#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::platform {

// The first regular file named `name` in the folders of PATH (on Windows also `name`.exe when
// `name` has no extension). Empty PATH entries and relative entries (which would name the
// current working folder) are skipped, so a file in the current folder is never returned.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The character between PATH entries: ':' on POSIX, ';' on Windows.
char path_list_separator();

}  // namespace vellumo::platform
