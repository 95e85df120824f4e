/*
 * Deletes a tree depth first: the entries of a folder go before the folder itself, and a failure
 * does not stop the work on the remaining entries.
 */
#include "platform/files/remove_tree.h"

namespace vellumo::platform {

namespace fs = std::filesystem;

std::error_code remove_tree(const fs::path& path) {
  std::error_code first;
  const auto keep_first = [&first](std::error_code error) {
    if (error && !first) {
      first = error;
    }
  };
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is removed itself and the target's
  // contents stay untouched.
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) {
    return error == std::errc::no_such_file_or_directory ? std::error_code{} : error;
  }
  if (fs::is_directory(status)) {
    for (fs::directory_iterator entries(path, error), end; !error && entries != end;
         entries.increment(error)) {
      keep_first(remove_tree(entries->path()));
    }
    keep_first(error);
  }
  fs::remove(path, error);
  keep_first(error);
  return first;
}

}  // namespace vellumo::platform
