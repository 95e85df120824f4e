/*
 * Reads a whole file into a string, refusing links, junctions and folders. One handle serves the
 * attribute check and the reading, so what was checked is what is read. A name that is not there
 * is reported as `missing`, everything else as `failed`.
 */
#include <windows.h>

#include "platform/files/no_follow_read.h"
#include "platform/system_error_win32.h"
#include "platform/unique_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

std::unexpected<FileReadFailure> failure(FileReadError kind, const std::filesystem::path& path) {
  return std::unexpected(FileReadFailure{
      .kind = kind, .reason = win32::last_error_text("Cannot read " + win32::path_to_utf8(path))});
}

}  // namespace

std::expected<std::string, FileReadFailure> read_file_no_follow(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so that the attribute
  // check below can see and refuse it. All three sharing modes are granted, so a file that others
  // have open for writing can be read, and they may rename or delete it meanwhile.
  win32::UniqueHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    // A missing parent folder gives ERROR_PATH_NOT_FOUND and counts as missing too.
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return failure(missing ? FileReadError::missing : FileReadError::failed, path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return failure(FileReadError::failed, path);
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return std::unexpected(
        FileReadFailure{.kind = FileReadError::failed,
                        .reason = "Cannot read " + win32::path_to_utf8(path) + ": not a file"});
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return failure(FileReadError::failed, path);
    }
    // ReadFile reports the end of a file as success with 0 bytes, so an empty file gives an empty
    // string, not an error.
    if (got == 0) {
      return bytes;
    }
    bytes.append(buffer, got);
  }
}

}  // namespace vellumo::platform
