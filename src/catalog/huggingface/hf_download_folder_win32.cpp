#include "catalog/huggingface/hf_download_path.h"
#include "platform/files/known_folders.h"

namespace vellumo::catalog {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "<letter>:" followed by a root: "C:\models", "D:/models".
bool is_drive_folder(std::string_view folder) {
  return folder.size() >= 3 && is_drive_letter(folder[0]) && folder[1] == ':' &&
         is_separator(folder[2]);
}

// Two separators, a server name and a share name: "\\server\share", "\\server\share\models".
bool is_share_folder(std::string_view folder) {
  if (folder.size() < 2 || !is_separator(folder[0]) || !is_separator(folder[1])) {
    return false;
  }
  const std::string_view rest = folder.substr(2);
  const auto server_end = rest.find_first_of("\\/");
  if (server_end == 0 || server_end == std::string_view::npos) {
    return false;
  }
  const std::string_view share = rest.substr(server_end + 1);
  return !share.empty() && !is_separator(share.front());
}

}  // namespace

// A drive letter with a colon and no root after it ("C:models") names a folder relative to that
// drive's current one, and a root without a drive ("\models") one on the current drive: only
// both together, or a UNC share, pin the folder down.
bool is_absolute_download_folder(std::string_view folder) {
  return is_drive_folder(folder) || is_share_folder(folder);
}

std::filesystem::path download_folder_base() {
  return platform::user_profile_dir().value_or(platform::system_temp_dir());
}

}  // namespace vellumo::catalog
