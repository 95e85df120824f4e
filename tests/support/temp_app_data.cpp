/*
 * Swaps environment variables for a test and puts them back. The fixture and ScopedEnv share one
 * scheme: get_env saves the old value, set_env writes the new one, and restore_env turns a saved
 * none into a removal. The environment belongs to the whole process, so overlapping changes must
 * be undone in reverse order.
 */
#include "support/temp_app_data.h"

#include <cstdlib>

#include "platform/files/remove_tree.h"
#include "support/new_temp_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace vellumo::testing {

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
  // The C runtime removes a variable set to "", but the process's environment (which the
  // program reads, and children inherit) can hold an empty one.
  if (value != nullptr && *value == '\0') {
    // Widening char by char suits ASCII names only.
    const std::string narrow(name);
    SetEnvironmentVariableW(std::wstring(narrow.begin(), narrow.end()).c_str(), L"");
  }
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  // Copied, because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

namespace {
void restore_env(const char* name, const std::optional<std::string>& value) {
  set_env(name, value ? value->c_str() : nullptr);
}
}  // namespace

// Keeps the pointer, not a copy, so `name` must outlive this object, as a string literal does.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name), saved_(get_env(name)) {
  set_env(name, value);
}

ScopedEnv::~ScopedEnv() { restore_env(name_, saved_); }

void TempAppDataTest::SetUp() {
  saved_local_app_data_ = get_env("LOCALAPPDATA");
  saved_temp_ = get_env("TEMP");
  saved_user_profile_ = get_env("USERPROFILE");
  // Made before TEMP changes below, since temp_directory_path may read it.
  root_ = new_temp_folder("vellumo-test");
  for (const auto& dir : {local_app_data(), temp(), user_profile()}) {
    std::filesystem::create_directories(dir);
  }
  set_env("LOCALAPPDATA", local_app_data().string().c_str());
  set_env("TEMP", temp().string().c_str());
  set_env("USERPROFILE", user_profile().string().c_str());
}

void TempAppDataTest::TearDown() {
  restore_env("LOCALAPPDATA", saved_local_app_data_);
  restore_env("TEMP", saved_temp_);
  restore_env("USERPROFILE", saved_user_profile_);
  std::error_code ignored;
  // Gives the owner back rights that a test took off the root, without which its contents could
  // not be removed.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  (void)platform::remove_tree(root_);
}

}  // namespace vellumo::testing
