/*
 * Looks up folders through environment variables. A variable that is unset or empty gives no
 * value, so callers never receive an empty path; whether the folder exists is not checked.
 */
#include "platform/known_folders.h"

#include <cstdlib>

namespace vellumo::platform {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

namespace {
std::optional<std::filesystem::path> env_dir(const char* name) {
  auto value = env_value(name);
  if (!value) {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() { return env_dir("LOCALAPPDATA"); }
std::optional<std::filesystem::path> user_profile_dir() { return env_dir("USERPROFILE"); }
std::optional<std::filesystem::path> temp_env_dir() { return env_dir("TEMP"); }

}  // namespace vellumo::platform
