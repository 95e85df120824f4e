/*
 * Holds one descriptor opened with O_APPEND, so the kernel puts each write at the file's current
 * end and no offset is kept here. append() writes and then nudges the writeback; sync_and_close()
 * makes the flush that counts. A move hands over the Handle and leaves the source's handle_ null,
 * so a moved-from object may only be assigned to or destroyed.
 */
#include "platform/files/appending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/process/fd_posix.h"

namespace vellumo::platform {

struct AppendingFile::Handle {
  posix::UniqueFd fd;
};

std::expected<AppendingFile, std::string> AppendingFile::open(const std::filesystem::path& path,
                                                              bool truncate) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  posix::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) {
    return posix::errno_reason();
  }
  return AppendingFile(std::make_unique<Handle>(Handle{std::move(fd)}));
}

std::expected<void, std::string> AppendingFile::append(std::string_view bytes) {
  wait_as_a_slow_disk();
  if (auto written = posix::write_all(handle_->fd.get(), bytes); !written) {
    return written;
  }
#if defined(__linux__)
  // Only a hint (its failure changes nothing): the disk starts on these pages now instead of
  // all of them waiting for the flush at the end.
  ::sync_file_range(handle_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return {};
}

std::expected<void, std::string> AppendingFile::sync_and_close() {
  // The flush needs the open descriptor, so it precedes the close.
  if (::fsync(handle_->fd.get()) != 0) {
    return posix::errno_reason();
  }
  return posix::close_checked(handle_->fd);
}

AppendingFile::AppendingFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendingFile::AppendingFile(AppendingFile&&) noexcept = default;
AppendingFile& AppendingFile::operator=(AppendingFile&&) noexcept = default;
// Defaulted here because unique_ptr can delete a Handle only where its type is complete.
AppendingFile::~AppendingFile() = default;

}  // namespace vellumo::platform
