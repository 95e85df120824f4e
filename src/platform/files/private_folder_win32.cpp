/*
 * Creates the folder with its parents through std::filesystem and confirms that the result is a
 * folder.
 */
#include "platform/files/private_folder.h"

#include <system_error>

#include "platform/wide_text_win32.h"

namespace vellumo::platform {

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The last `!error` is evaluated after is_directory may have set it: a failed query goes on to
  // the branch below and reports its own reason.
  if (!error && !std::filesystem::is_directory(folder, error) && !error) {
    return std::unexpected("Cannot create " + win32::path_to_utf8(folder) + ": not a folder");
  }
  if (error) {
    return std::unexpected("Cannot create " + win32::path_to_utf8(folder) + ": " + error.message());
  }
  return {};
}

}  // namespace vellumo::platform
