#pragma once
// A fixture that gives each test its own LOCALAPPDATA, USERPROFILE and TEMP folders, removed
// afterwards, and puts the previous values back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vellumo::testing {

class TempAppDataTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's root folder; LOCALAPPDATA, USERPROFILE and TEMP are folders inside it.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path local_app_data() const { return root_ / "LocalAppData"; }
  std::filesystem::path temp() const { return root_ / "Temp"; }
  std::filesystem::path user_profile() const { return root_ / "Profile"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_local_app_data_, saved_temp_, saved_user_profile_;
};

// Sets or (with nullptr) removes an environment variable of this process.
void set_env(const char* name, const char* value);

// The current value of an environment variable, none when unset.
std::optional<std::string> get_env(const char* name);

// Sets (or with nullptr removes) an environment variable for its lifetime, then puts the
// previous value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace vellumo::testing
