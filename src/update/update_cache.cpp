/*
 * Keeps downloaded installers on disk and reads them back. Path building goes from the updates
 * folder to a cache file named after the filtered version, and both writing and reading use it, so
 * they agree on the place. Writing goes through a temporary file and a rename. Plain reading
 * proves nothing about the bytes; the verified read adds the signature check for the release.
 */
#include "update/update_cache.h"

#include <system_error>

#include <fmt/format.h>

#include "core/settings/path_text.h"
#include "core/settings/settings_io.h"
#include "platform/files/known_folders.h"
#include "platform/files/new_file.h"
#include "update/update_client.h"

namespace vellumo::update {

namespace {

constexpr std::size_t kMaxSafeVersionCharacters = 64;

bool is_file_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string path_text(const std::filesystem::path& path) { return core::path_to_utf8_lossy(path); }

}  // namespace

std::string file_safe_version(std::string_view version) {
  std::string safe;
  for (const char c : version) {
    if (safe.size() == kMaxSafeVersionCharacters) break;
    // Other characters are dropped, not replaced, so path separators cannot get into a file name:
    // "1.2.0+b/7" becomes "1.2.0b7".
    if (is_file_safe(c)) safe += c;
  }
  return safe.empty() ? "unknown" : safe;
}

Result<std::filesystem::path> updates_dir() {
  if (auto local = platform::env_dir("LOCALAPPDATA")) {
    return *local / "Vellumo" / "updates";
  }
  auto temp = platform::private_temp_dir();
  if (!temp) return fail(std::move(temp.error()));
  return *temp / "Vellumo" / "updates";
}

Result<std::filesystem::path> update_cache_file_path(std::string_view version) {
  auto dir = updates_dir();
  if (!dir) return fail(std::move(dir.error()));
  return *dir / "cache" / ("Vellumo-" + file_safe_version(version) + ".update");
}

Result<std::filesystem::path> write_cached_installer(std::string_view version,
                                                     std::string_view installer) {
  auto target = update_cache_file_path(version);
  if (!target) return fail(std::move(target.error()));
  const std::filesystem::path folder = target->parent_path();
  if (folder.empty()) return fail("Update cache path has no parent directory");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return fail("Cannot create update cache " + path_text(folder) + ": " + error.message());
  }
  // The temporary file lies in the target's own folder so that the rename stays on one volume and
  // swaps in a complete file. The process id keeps two running instances from writing to the same
  // temporary file.
  const std::filesystem::path temporary =
      folder / ("Vellumo-" + file_safe_version(version) + "-" +
                std::to_string(platform::process_id()) + ".tmp");
  // A leftover of an earlier run with this process id is replaced, as truncating it would.
  std::filesystem::remove(temporary, error);
  if (auto written = platform::create_new_file(temporary, installer); !written) {
    std::filesystem::remove(temporary, error);
    return fail("Cannot write cached update installer: " + written.error().reason);
  }
  std::filesystem::rename(temporary, *target, error);
  if (error) {
    // A separate error code keeps the rename's cause in `error` for the message below.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("Cannot move cached update installer to " + path_text(*target) + ": " +
                error.message());
  }
  return target;
}

Result<std::string> read_cached_installer(std::string_view version, std::uint64_t max_bytes) {
  auto path = update_cache_file_path(version);
  if (!path) return fail(std::move(path.error()));
  auto bytes = core::read_settings_file(*path, static_cast<std::size_t>(max_bytes));
  if (!bytes) {
    return fail(fmt::format("{} is missing, unreadable or larger than {} bytes", path_text(*path),
                            max_bytes));
  }
  return std::move(*bytes);
}

std::optional<std::string> read_verified_cached_installer(const UpdateClient& client,
                                                          const core::AppUpdateRelease& release,
                                                          std::uint64_t max_bytes) {
  // Every failure, be it a missing file, one that is too large or a bad signature, counts as a
  // cache miss without a reason. The check runs on the bytes in memory that are then returned, so
  // a later change to the file cannot affect them.
  auto installer = read_cached_installer(release.version, max_bytes);
  if (!installer || !client.verify(release, *installer)) return std::nullopt;
  return std::move(*installer);
}

}  // namespace vellumo::update
