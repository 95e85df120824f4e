#pragma once
// The space the files of one storage folder take, for its quota.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::context {

// The sum of the sizes of the regular files directly in `folder`, whatever their names,
// saturating at the largest 64-bit value; subfolders, symbolic links and `except` (compared as
// a path) are not counted. Error: the reason when the listing cannot be opened or an entry
// cannot be read. Blocking; any thread.
std::expected<std::uint64_t, std::string> folder_file_bytes(
    const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& except = std::nullopt);

}  // namespace vellumo::context
