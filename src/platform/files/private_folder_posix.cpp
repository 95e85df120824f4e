/*
 * Creates a folder path one level at a time, because mkdir makes only the last part of a path. The
 * final folder is then examined and, where needed, narrowed to mode 0700.
 */
#include "platform/files/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vellumo::platform {

namespace {

std::unexpected<std::string> cannot_create(const std::filesystem::path& folder,
                                           const char* reason) {
  return std::unexpected("Cannot create " + folder.string() + ": " + reason);
}

// Creates `folder` with mode 0700 unless something of that name exists already.
std::expected<void, std::string> make_one(const std::filesystem::path& folder) {
  // EEXIST passes for a file of that name as well. In the middle of the path the next mkdir then
  // fails; at the end the S_ISDIR check catches it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return cannot_create(folder, std::strerror(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder.lexically_normal()) {
    prefix /= part;
    // "/a/b/" splits into "/", "a", "b" and an empty part: the root and the empty part name
    // nothing to create, so only "/a" and "/a/b" reach make_one.
    if (part.empty() || prefix == prefix.root_path()) {
      continue;
    }
    if (auto made = make_one(prefix); !made) {
      return made;
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return cannot_create(folder, std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return cannot_create(folder, "not a folder");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return cannot_create(folder, std::strerror(errno));
  }
  return {};
}

}  // namespace vellumo::platform
