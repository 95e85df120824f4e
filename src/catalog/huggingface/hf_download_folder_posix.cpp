/*
 * Decides by a leading "/" alone whether a folder is absolute, so "~/models" is not, and takes the
 * base folder from the first source that answers.
 */
#include "catalog/huggingface/hf_download_path.h"
#include "platform/files/known_folders.h"

namespace vellumo::catalog {

bool is_absolute_download_folder(std::string_view folder) { return folder.starts_with('/'); }

std::filesystem::path download_folder_base() {
  if (auto profile = platform::user_profile_dir()) {
    return *profile;
  }
  if (auto home = platform::env_dir("HOME")) {
    return *home;
  }
  return platform::private_temp_dir().value_or(platform::system_temp_dir());
}

}  // namespace vellumo::catalog
