#pragma once
// Removing a folder with everything in it, visiting each entry once. std::filesystem::remove_all
// of the Windows build loops forever on a file that another process holds open with delete
// sharing (a log file of a child that still runs): the file is deleted but stays listed until
// that process lets go, and remove_all keeps finding it.
#include <filesystem>
#include <system_error>

namespace vellumo::platform {

// Removes `path` (a file, a link or a folder with its contents) as far as it can: what cannot
// be removed now (such a held file, and so the folders above it) stays. Answers the first
// failure, none when all is gone or `path` did not exist. Any thread.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace vellumo::platform
