/*
 * Reads the folder through one directory stream and looks each name up relative to that stream's
 * descriptor, so the lookups stay in the opened folder even if its path is renamed meanwhile.
 * Entries are handed on as they are read and not collected. The stream is closed on every way out,
 * an exception from `visit` included.
 */
#include "platform/files/directory_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vellumo::platform {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

std::unexpected<std::string> listing_error(const std::filesystem::path& folder, int error) {
  return std::unexpected("Cannot list " + folder.string() + ": " + std::strerror(error));
}

}  // namespace

std::expected<void, std::string> for_each_directory_entry(
    const std::filesystem::path& folder,
    const std::function<ListingStep(const DirectoryEntry& entry)>& visit) {
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) {
    return listing_error(folder, errno);
  }
  const int dir_fd = ::dirfd(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart; the
    // calls of the previous round may have left a value in it.
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return listing_error(folder, errno);
      return {};
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // An entry deleted since readdir named it is skipped here. Without AT_SYMLINK_NOFOLLOW a link
    // would be reported as its target.
    if (::fstatat(dir_fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const EntryKind kind = kind_of(info.st_mode);
    const DirectoryEntry entry{
        .path = folder / name,
        .kind = kind,
        .size = kind == EntryKind::file ? static_cast<std::uint64_t>(info.st_size) : 0};
    if (visit(entry) == ListingStep::stop) return {};
  }
}

}  // namespace vellumo::platform
