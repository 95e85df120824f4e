/*
 * Implements the file on a Windows HANDLE, which is stored as the integer NativeHandle and turned
 * back by as_handle for each system call. Errors carry the system's text for the last error.
 */
#include "platform/files/read_only_file.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<ReadOnlyFile, std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Only reading is shared: no writer, rename or delete can come while the file is held.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null, so a null test would
  // miss it.
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(win32::last_error_text("Cannot open " + win32::path_to_utf8(path)));
  }
  return ReadOnlyFile(reinterpret_cast<NativeHandle>(handle));
}

void ReadOnlyFile::close() {
  if (handle_ != kNoHandle) {
    CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
  }
}

std::expected<bool, std::string> ReadOnlyFile::is_regular_file() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) {
    return std::unexpected(win32::last_error_text("Cannot read file attributes"));
  }
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  // The attributes rule out folders, links and devices; GetFileType also rules out pipes and
  // consoles, which are not of the disk type.
  return (info.dwFileAttributes & kNotRegular) == 0 &&
         GetFileType(as_handle(handle_)) == FILE_TYPE_DISK;
}

std::expected<std::size_t, std::string> ReadOnlyFile::read(std::span<char> buffer) {
  DWORD read = 0;
  // ReadFile takes a 32-bit count. Without the limit a buffer of 4 GiB would be cast to 0 and the
  // empty read would look like the end of the file; with it, 1 GiB is requested and the caller
  // reads on.
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(as_handle(handle_), buffer.data(), wanted, &read, nullptr)) {
    return std::unexpected(win32::last_error_text("Cannot read file"));
  }
  return static_cast<std::size_t>(read);
}

}  // namespace vellumo::platform
