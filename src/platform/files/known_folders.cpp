#include "platform/files/known_folders.h"

namespace vellumo::platform {

std::optional<std::filesystem::path> env_dir(const char* name) {
  auto value = env_value(name);
  if (!value) {
    return std::nullopt;
  }
  // env_value answers UTF-8; a path made from std::string would read it in the ANSI code page
  // on Windows.
  return std::filesystem::path(std::u8string(value->begin(), value->end()));
}

std::optional<std::filesystem::path> user_profile_dir() { return env_dir("USERPROFILE"); }
std::optional<std::filesystem::path> temp_env_dir() { return env_dir("TEMP"); }

}  // namespace vellumo::platform
