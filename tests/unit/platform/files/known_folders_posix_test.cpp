/*
 * Checks how the POSIX build picks the local data folder and how it prepares the private temporary
 * folder. The first part runs a table of environments through one parameterized test. The second
 * part puts different things at the expected path before the call: nothing, a folder with a loose
 * mode, a symbolic link, or a folder of another user. The first two must end in a usable folder,
 * the others in an error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::ScopedEnv;

// The environment of one case; nullptr: unset.
struct LocalDataCase {
  const char* name;
  const char* local_app_data;
  const char* xdg_data_home;
  const char* home;
  std::optional<fs::path> expected;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const LocalDataCase& c, std::ostream* os) { *os << c.name; }

// Empty values differ by variable: an empty LOCALAPPDATA ends the search with no folder, while an
// empty or relative XDG_DATA_HOME is passed over for HOME. So "xdg" with home "/home/u" gives
// "/home/u/.local/share".
const LocalDataCase kLocalDataCases[] = {
    {"LocalAppDataFirst", "/lad", "/xdg", "/home/u", fs::path("/lad")},
    {"EmptyLocalAppDataMeansNone", "", "/xdg", "/home/u", std::nullopt},
    {"ThenXdgDataHome", nullptr, "/xdg", "/home/u", fs::path("/xdg")},
    {"RelativeXdgDataHomeIsIgnored", nullptr, "xdg", "/home/u", fs::path("/home/u/.local/share")},
    {"EmptyXdgDataHomeIsIgnored", nullptr, "", "/home/u", fs::path("/home/u/.local/share")},
    {"ThenTheHomeFolder", nullptr, nullptr, "/home/u", fs::path("/home/u/.local/share")},
    {"RelativeHomeMeansNone", nullptr, nullptr, "home/u", std::nullopt},
    {"NothingSetMeansNone", nullptr, nullptr, nullptr, std::nullopt},
};

class LocalDataFolderPosixTest : public ::testing::TestWithParam<LocalDataCase> {};

TEST_P(LocalDataFolderPosixTest, FollowsLocalAppDataThenXdgDataHomeThenHome) {
  const LocalDataCase& c = GetParam();
  // All three variables are set or unset in each case, so the values of the machine running the
  // test cannot change the result.
  const ScopedEnv local("LOCALAPPDATA", c.local_app_data);
  const ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
  const ScopedEnv home("HOME", c.home);
  EXPECT_EQ(local_app_data_dir(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalDataFolderPosixTest, ::testing::ValuesIn(kLocalDataCases),
                         [](const auto& test) { return std::string(test.param.name); });

class PrivateTempPosixTest : public vellumo::testing::TempAppDataTest {
 protected:
  // The user id is part of the name: id 1000 gives "vellumo-1000" inside temp().
  fs::path expected_dir() const { return temp() / ("vellumo-" + std::to_string(::getuid())); }
};

TEST_F(PrivateTempPosixTest, IsCreatedOwnedByThisUserWithMode0700) {
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected_dir());
  struct stat info {};
  // lstat does not follow a link, so a link to a folder would fail the S_ISDIR check below.
  ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(PrivateTempPosixTest, AnExistingFolderWithLooserModeIsTightened) {
  fs::create_directory(expected_dir());
  fs::permissions(expected_dir(), fs::perms::all);
  ASSERT_TRUE(private_temp_dir());
  EXPECT_EQ(fs::status(expected_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(PrivateTempPosixTest, APlantedSymbolicLinkIsRefused) {
  const auto elsewhere = root() / "planted";
  // The target is a real folder of this user, so the refusal has to come from the link itself.
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, expected_dir());
  auto dir = private_temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find(expected_dir().string()), std::string::npos) << dir.error();
}

TEST_F(PrivateTempPosixTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  fs::create_directory(expected_dir());
  // The test runs as root here, so an owner of 65534 makes the folder another user's.
  ASSERT_EQ(::chown(expected_dir().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(private_temp_dir());
}

TEST(DriveFoldersPosixTest, POSIXHasNoDriveLetters) {
  EXPECT_TRUE(drive_folders("tmp").empty());
  EXPECT_TRUE(drive_folders("").empty());
}

}  // namespace
}  // namespace vellumo::platform
