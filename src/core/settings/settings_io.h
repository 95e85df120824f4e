#pragma once
// Reading and writing whole settings files.
//
// Readers treat every problem (missing file, no access, too large) as "no bytes": a settings
// file that cannot be read counts as absent. Writers never write a file in place: the new
// content goes to a fresh temporary file that is moved over the old one, so a crash or a
// concurrent save never leaves a half-written file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::core {

// Settings files are small; anything larger is not one of ours and counts as unreadable.
inline constexpr std::size_t kMaxSettingsFileBytes = 8 * 1024 * 1024;

// The whole content of `path`, or none when it is missing, unreadable, not a regular file or
// larger than `max_bytes`.
std::optional<std::string> read_settings_file(const std::filesystem::path& path,
                                              std::size_t max_bytes = kMaxSettingsFileBytes);

// Creates the parent folder of `path` and its missing ancestors. Error: the system's text.
Result<void> create_parent_folder(const std::filesystem::path& path);

// Replaces `path` with `bytes` durably (temporary file, flush, rename). Error: the system's
// text, for the caller to prefix with its own "Cannot save ...: ".
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vellumo::core
