/*
 * Answers questions about folders and the process from getenv, the user id and /proc/self/exe.
 * Folder variables are read through env_value, mostly by way of env_dir, so an empty one counts as
 * unset; code that must tell the two apart asks getenv itself. private_temp_dir builds on
 * system_temp_dir and is the one function here that changes the disk. Nothing is cached, so a
 * changed variable shows at the next call.
 */
#include "platform/files/known_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vellumo::platform {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

namespace {
// A variable naming a folder counts only as an absolute path: a relative one would put the
// user's data wherever the program happens to start.
std::optional<std::filesystem::path> absolute_env_dir(const char* name) {
  auto dir = env_dir(name);
  return dir && dir->is_absolute() ? dir : std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  // Set but empty must end the search here: with LOCALAPPDATA="" and HOME=/home/a the answer is
  // none, not /home/a/.local/share.
  if (std::getenv("LOCALAPPDATA") != nullptr) {
    return env_dir("LOCALAPPDATA");  // empty: none, on purpose
  }
  if (auto xdg = absolute_env_dir("XDG_DATA_HOME")) {
    return xdg;
  }
  if (auto home = absolute_env_dir("HOME")) {
    return *home / ".local" / "share";
  }
  return std::nullopt;
}

std::filesystem::path system_temp_dir() {
  if (auto temp = temp_env_dir()) {
    return *temp;
  }
  if (auto tmpdir = env_value("TMPDIR")) {
    return *tmpdir;
  }
  return "/tmp";
}

std::optional<std::filesystem::path> windows_system_dir() { return std::nullopt; }

std::vector<std::filesystem::path> drive_folders(std::string_view) { return {}; }

std::expected<std::filesystem::path, std::string> private_temp_dir() {
  const auto dir = system_temp_dir() / ("vellumo-" + std::to_string(::getuid()));
  // EEXIST is no failure, since the folder may remain from an earlier run; the checks below decide
  // whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("Cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat info {};
  // lstat describes a link itself, where stat would describe its target and hide the link from the
  // next check.
  if (::lstat(dir.c_str(), &info) != 0) {
    return std::unexpected("Cannot inspect " + dir.string() + ": " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    return std::unexpected("Refusing " + dir.string() + ": not a plain folder");
  }
  if (info.st_uid != ::getuid()) {
    return std::unexpected("Refusing " + dir.string() + ": owned by another user");
  }
  // Must follow the type and owner checks, because chmod follows links. A folder found at 0755 is
  // narrowed to 0700.
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("Cannot protect " + dir.string() + ": " + std::strerror(errno));
  }
  return dir;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace vellumo::platform
