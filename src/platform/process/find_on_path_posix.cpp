#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/known_folders.h"
#include "platform/process/find_on_path.h"

namespace vellumo::platform {

namespace {

namespace fs = std::filesystem;

// `folder`/`name` when the folder is an absolute PATH entry and that file is a regular file
// this user may execute.
std::optional<fs::path> executable_in(std::string_view folder, const std::string& name) {
  const fs::path dir(folder);
  if (folder.empty() || dir.is_relative()) {
    return std::nullopt;
  }
  fs::path candidate = dir / name;
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(candidate.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return candidate;
}

}  // namespace

char path_list_separator() { return ':'; }

std::optional<fs::path> find_on_path(const std::string& name) {
  const auto path = env_value("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::string_view rest = *path;
  for (;;) {
    const auto colon = rest.find(path_list_separator());
    if (auto found = executable_in(rest.substr(0, colon), name)) {
      return found;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace vellumo::platform
