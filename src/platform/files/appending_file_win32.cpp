/*
 * Holds one file handle whose own position marks where the next write goes: open() moves it to the
 * end once, and each WriteFile in append() advances it. sync_and_close() flushes through the same
 * handle before releasing it, so append() must not be called afterwards.
 */
#include "platform/files/appending_file.h"

#include <windows.h>

#include <climits>

#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"

namespace vellumo::platform {

struct AppendingFile::Handle {
  win32::UniqueHandle file;
};

namespace {

// Call it straight after the failed call, before another one can replace the thread's last error.
std::unexpected<std::string> last_error() {
  return std::unexpected(win32::error_text(GetLastError()));
}

}  // namespace

std::expected<AppendingFile, std::string> AppendingFile::open(const std::filesystem::path& path,
                                                              bool truncate) {
  // Readers and a rename of the finished file may share it while it is written.
  win32::UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return last_error();
  }
  LARGE_INTEGER end{};
  // OPEN_ALWAYS leaves the position at 0, where a resumed file would be overwritten from its
  // start.
  if (!SetFilePointerEx(file.get(), end, nullptr, FILE_END)) {
    return last_error();
  }
  return AppendingFile(std::make_unique<Handle>(Handle{std::move(file)}));
}

std::expected<void, std::string> AppendingFile::append(std::string_view bytes) {
  wait_as_a_slow_disk();
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a batch of 3221225472 bytes goes out as 2147483647 and then
    // 1073741825.
    const DWORD chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_->file.get(), bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    // A success that took nothing would otherwise repeat this loop for ever.
    if (written == 0) {
      return std::unexpected(std::string("the disk took no bytes"));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, std::string> AppendingFile::sync_and_close() {
  if (!FlushFileBuffers(handle_->file.get())) {
    return last_error();
  }
  handle_->file.reset();
  return {};
}

AppendingFile::AppendingFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AppendingFile::AppendingFile(AppendingFile&&) noexcept = default;
AppendingFile& AppendingFile::operator=(AppendingFile&&) noexcept = default;
AppendingFile::~AppendingFile() = default;

}  // namespace vellumo::platform
