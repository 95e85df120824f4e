/*
 * Creates the file with CREATE_NEW, writes the bytes in chunks and flushes them, reporting the
 * first step that fails. The handle is opened with no sharing, so other openers are refused until
 * it closes on return.
 */
#include "platform/files/new_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"

namespace vellumo::platform {

std::expected<void, NewFileError> create_new_file(const std::filesystem::path& path,
                                                  std::string_view bytes) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return std::unexpected(NewFileError{NewFileStep::create,
                                        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                                        win32::error_text(error)});
  }
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so a chunk stops at 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5
    // when each write is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return std::unexpected(
          NewFileError{NewFileStep::write, false, win32::error_text(GetLastError())});
    }
    // Advances by what was really written, so a short write continues at the right byte.
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.get())) {
    return std::unexpected(
        NewFileError{NewFileStep::sync, false, win32::error_text(GetLastError())});
  }
  return {};
}

}  // namespace vellumo::platform
