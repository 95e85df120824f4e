#include "platform/files/directory_entries.h"

#include <windows.h>

#include <string_view>

#include "platform/system_error_win32.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

struct FindHandle {
  HANDLE handle;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// Junctions and symbolic links carry a reparse tag with the name-surrogate bit; other reparse
// points (deduplicated or cloud files) are read as what their attributes say.
EntryKind kind_of(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(data.dwReserved0)) {
    return EntryKind::link;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  return EntryKind::file;
}

std::unexpected<std::string> listing_error(const std::filesystem::path& folder) {
  return std::unexpected(win32::last_error_text("Cannot list " + win32::path_to_utf8(folder)));
}

}  // namespace

std::expected<void, std::string> for_each_directory_entry(
    const std::filesystem::path& folder,
    const std::function<ListingStep(const DirectoryEntry& entry)>& visit) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = (folder / L"*").native();
  FindHandle find{FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH)};
  if (find.handle == INVALID_HANDLE_VALUE) {
    // Only the root of an empty drive lists nothing at all (other folders hold "." and "..").
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    return listing_error(folder);
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const EntryKind kind = kind_of(data);
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const DirectoryEntry entry{
        .path = folder / name, .kind = kind, .size = kind == EntryKind::file ? size : 0};
    if (visit(entry) == ListingStep::stop) return {};
  } while (FindNextFileW(find.handle, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    return listing_error(folder);
  }
  return {};
}

}  // namespace vellumo::platform
