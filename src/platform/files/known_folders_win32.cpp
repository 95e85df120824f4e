/*
 * Answers the same questions through the wide Win32 calls, converting names and values between
 * UTF-8 and UTF-16 at the edges. The calls that fill a buffer report its length in different ways,
 * so each function has its own test for an answer that did not fit: env_value and executable_dir
 * grow the buffer and ask again, while windows_system_dir gives up. private_temp_dir rests on
 * system_temp_dir, which prefers TEMP to the system's own answer.
 */
#include "platform/files/known_folders.h"

#include <windows.h>

#include <string>

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

// Read wide and converted: the C runtime's narrow environment is in the ANSI code page.
std::optional<std::string> env_value(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value;
  // The value may grow between the call that measures it and the call that copies it.
  for (DWORD size = 0;;) {
    // With too small a buffer the call returns the size needed, terminator included; on success it
    // returns the length without it. For "abc" the first round gives 4 and the second 3, which is
    // below 4 and ends the loop. An empty variable gives 1, then 0, and so comes out as none.
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < size) {
      value.resize(length);
      return win32::to_utf8(value);
    }
    size = length;
    value.resize(size);
  }
}

// An empty variable measures as one character (its terminator); only a missing one gives 0
// with ERROR_ENVVAR_NOT_FOUND.
bool env_is_set(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  // Cleared first so that a zero answer is judged by this call's error, not by one left over from
  // an earlier call.
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::optional<std::filesystem::path> local_app_data_dir() { return env_dir("LOCALAPPDATA"); }

namespace {
// GetTempPathW answers with a trailing separator; "C:\" keeps its own.
std::filesystem::path without_trailing_separator(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
    folder.pop_back();
  }
  return std::filesystem::path(folder);
}
}  // namespace

std::filesystem::path system_temp_dir() {
  if (auto temp = temp_env_dir()) {
    return *temp;
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  buffer.resize(length);
  return without_trailing_separator(std::move(buffer));
}

std::optional<std::filesystem::path> windows_system_dir() {
  std::wstring buffer(32768, L'\0');
  const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  // A length of the buffer's size or more is the size needed, not a count of characters written.
  if (length == 0 || length >= buffer.size()) {
    return std::nullopt;
  }
  buffer.resize(length);
  return std::filesystem::path(std::move(buffer));
}

std::vector<std::filesystem::path> drive_folders(std::string_view name) {
  std::vector<std::filesystem::path> found;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const std::filesystem::path folder = std::wstring{letter, L':', L'\\'} + win32::to_wide(name);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // before that bit is tested.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      found.push_back(folder);
    }
  }
  return found;
}

std::expected<std::filesystem::path, std::string> private_temp_dir() {
  const auto dir = system_temp_dir();
  // CreateDirectoryW makes only the last part of the path, so a TEMP whose parent folder is
  // missing ends in the error.
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(win32::last_error_text("Cannot create " + win32::path_to_utf8(dir)));
  }
  return dir;
}

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::filesystem::current_path();
    }
    // A cut-off path returns exactly the buffer's size, so only a smaller length is a whole path;
    // otherwise the buffer doubles, from 260 to 520 and on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

}  // namespace vellumo::platform
