#include "platform/process/find_on_path.h"

#include <windows.h>

#include <vector>

#include "platform/files/known_folders.h"
#include "platform/wide_text_win32.h"

namespace vellumo::platform {

namespace {

// The absolute folders of PATH in order; empty and relative entries (which would name the
// current folder or a folder below it) are left out.
std::vector<std::filesystem::path> absolute_path_folders() {
  std::vector<std::filesystem::path> folders;
  const std::wstring value = win32::to_wide(env_value("PATH").value_or(""));
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(static_cast<wchar_t>(path_list_separator()), start);
    if (end == std::wstring::npos) {
      end = value.size();
    }
    std::wstring entry = value.substr(start, end - start);
    // Windows accepts entries enclosed in quotes.
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    std::filesystem::path folder(entry);
    if (!entry.empty() && folder.is_absolute()) {
      folders.push_back(std::move(folder));
    }
    start = end + 1;
  }
  return folders;
}

bool is_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

char path_list_separator() { return ';'; }

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const std::filesystem::path file = win32::path_from_utf8(name);
  if (name.empty() || file.has_parent_path()) {
    return std::nullopt;
  }
  // Like Windows' own search with a default extension: a bare name means the program first.
  std::vector<std::filesystem::path> candidates;
  if (!file.has_extension()) {
    candidates.push_back(std::filesystem::path(file).concat(L".exe"));
  }
  candidates.push_back(file);
  for (const auto& folder : absolute_path_folders()) {
    for (const auto& candidate : candidates) {
      if (auto full = folder / candidate; is_file(full)) {
        return full;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::platform
