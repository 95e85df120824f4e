/*
 * Checks the folder lookups that hold on every platform, and the process id. Tests change the
 * environment variables of this process and call the lookup again, so a value cached from an
 * earlier call would fail them. The private temporary folder is asked for twice to show that it is
 * reused. The process id is compared across a parent and its child.
 */
#include "platform/files/known_folders.h"

#include <gtest/gtest.h>

#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

using vellumo::testing::set_env;
namespace fs = std::filesystem;

class KnownFoldersTest : public vellumo::testing::TempAppDataTest {};

struct FolderVariable {
  const char* name;
  // A pointer to the lookup lets one test body run against each variable together with the
  // function that reads it.
  std::optional<fs::path> (*read)();
  friend void PrintTo(const FolderVariable& value, std::ostream* out) { *out << value.name; }
};

class FolderVariableTest : public KnownFoldersTest,
                           public ::testing::WithParamInterface<FolderVariable> {};

TEST_P(FolderVariableTest, UnsetOrEmptyMeansNoneAndAValueIsTheFolder) {
  const auto& variable = GetParam();
  set_env(variable.name, nullptr);
  EXPECT_EQ(variable.read(), std::nullopt);
  // Set but empty is tested apart from unset, since the environment tells the two apart and the
  // lookup must not.
  set_env(variable.name, "");
  EXPECT_EQ(variable.read(), std::nullopt);
  set_env(variable.name, root().string().c_str());
  EXPECT_EQ(variable.read(), root());
}

INSTANTIATE_TEST_SUITE_P(Variables, FolderVariableTest,
                         ::testing::Values(FolderVariable{"USERPROFILE", user_profile_dir},
                                           FolderVariable{"TEMP", temp_env_dir}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// What LOCALAPPDATA unset means differs by operating system (see the *_posix and *_win32 tests).
TEST_F(KnownFoldersTest, LocalDataFolderIsLocalAppDataAndNoneWhenItIsEmpty) {
  // The fixture's folder is expected first, before this test empties the variable.
  EXPECT_EQ(local_app_data_dir(), local_app_data());
  set_env("LOCALAPPDATA", "");
  EXPECT_EQ(local_app_data_dir(), std::nullopt);
}

TEST_F(KnownFoldersTest, SystemTempFolderIsTempWhenSet) {
  EXPECT_EQ(system_temp_dir(), temp());
  set_env("TEMP", nullptr);
  // Without TEMP the result depends on the system, so the test asks only for some folder.
  EXPECT_FALSE(system_temp_dir().empty());
}

TEST_F(KnownFoldersTest, PrivateTempFolderIsInsideTheSystemTempFolderAndReused) {
  auto first = private_temp_dir();
  ASSERT_TRUE(first) << first.error();
  // POSIX: a folder of this user inside it; Windows: the folder itself, which is per user.
  EXPECT_TRUE(first->parent_path() == temp() || *first == temp()) << *first;
  EXPECT_TRUE(fs::is_directory(*first));
  auto second = private_temp_dir();
  ASSERT_TRUE(second) << second.error();
  // The folder now exists, and the second call must accept it rather than fail or pick a new name.
  EXPECT_EQ(*second, *first);
}

TEST_F(KnownFoldersTest, ExecutableFolderHoldsThisTestProgram) {
  bool found = false;
  for (const auto& entry : fs::directory_iterator(executable_dir())) {
    // Matches by prefix, so a suffix such as ".exe" makes no difference.
    found = found || entry.path().filename().string().starts_with("unit_platform");
  }
  EXPECT_TRUE(found) << executable_dir();
}

TEST_F(KnownFoldersTest, ProcessIdIsTheIdTheParentKnowsTheProcessBy) {
  auto spec = vellumo::testing::child_spec({"print-pid"});
  spec.stdout_mode = StreamMode::file;
  // The child's output goes to a file, which this test reads after the child has ended.
  spec.stdout_file = root() / "pid.txt";
  auto child = vellumo::testing::start_child(spec);
  ASSERT_TRUE(child);
  // Waiting first ensures that the whole number is written before it is parsed.
  ASSERT_TRUE((*child)->wait());
  EXPECT_EQ(std::stoul(vellumo::testing::file_text(spec.stdout_file)), (*child)->pid());
}

}  // namespace
}  // namespace vellumo::platform
