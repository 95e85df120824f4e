#pragma once
// The update cache: verified installers kept on disk, one file per version, so that an install
// after a background prefetch (also after a restart) needs no download.
//
// The folder is "Vellumo/updates/cache" under LOCALAPPDATA when it is set and not empty, else
// under the per-user private temporary folder (platform/files/known_folders.h). A cache file
// is "Vellumo-<file-safe version>.update" and holds the installer's bytes as downloaded; a
// file of the same version is replaced, files of other versions are never removed.
// Every function here blocks on the disk: call them on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/app_update_state.h"

namespace vellumo::update {

class UpdateClient;

// Keeps, in order, the ASCII letters, digits, "-", "." and "_" of `version` and stops after 64
// of them; "unknown" when none remains. Pure.
std::string file_safe_version(std::string_view version);

// The folder that holds the cache folder and the installers started from it:
// "<LOCALAPPDATA or the private temporary folder>/Vellumo/updates". Error: the private
// temporary folder's (known_folders.h).
Result<std::filesystem::path> updates_dir();

// The cache file of `version`. Errors: updates_dir()'s.
Result<std::filesystem::path> update_cache_file_path(std::string_view version);

// Stores `installer` as the cache file of `version`: the folder and its missing parents are
// created, the bytes go to "Vellumo-<file-safe version>-<pid>.tmp" beside it (created anew,
// written whole and flushed), which is then renamed over the cache file. Answers the cache
// file's path. Errors: "Update cache path has no parent directory"; "Cannot create update
// cache <folder>: <cause>"; "Cannot write cached update installer: <cause>"; "Cannot move
// cached update installer to <path>: <cause>". A temporary file that a failed write or rename
// leaves is removed.
Result<std::filesystem::path> write_cached_installer(std::string_view version,
                                                     std::string_view installer);

// The whole cache file of `version`. Errors: "<path> is missing, unreadable or larger than
// <max_bytes> bytes", or update_cache_file_path()'s.
Result<std::string> read_cached_installer(std::string_view version, std::uint64_t max_bytes);

// The cache file of `release` when it exists, holds at most `max_bytes` and passes
// client.verify() against the release; none otherwise, and a file that fails the check stays
// where it is (the next download replaces it).
std::optional<std::string> read_verified_cached_installer(const UpdateClient& client,
                                                          const core::AppUpdateRelease& release,
                                                          std::uint64_t max_bytes);

}  // namespace vellumo::update
