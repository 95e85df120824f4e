#include <windows.h>

#include "platform/files/file_lock.h"
#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

class ExclusiveHandleLock final : public FileLock {
 public:
  explicit ExclusiveHandleLock(win32::UniqueHandle handle) : handle_(std::move(handle)) {}

 private:
  win32::UniqueHandle handle_;  // no sharing: holds the lock until closed
};

}  // namespace

std::expected<std::unique_ptr<FileLock>, std::string> lock_file(const std::filesystem::path& path) {
  // Another holder makes CreateFileW fail with a sharing violation; holds are one store
  // operation long, so the wait polls briefly.
  constexpr DWORD pause_ms = 2;
  while (true) {
    win32::UniqueHandle handle(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle) {
      return std::make_unique<ExclusiveHandleLock>(std::move(handle));
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
      return std::unexpected(win32::last_error_text("Cannot lock " + win32::path_to_utf8(path)));
    }
    Sleep(pause_ms);
  }
}

}  // namespace vellumo::platform
