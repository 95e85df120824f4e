/*
 * Tests how private_temp_dir treats whatever already stands at its path: nothing, a folder with a
 * loose mode, a symbolic link, or a folder of another user. The first two must end as a 0700
 * folder, the others as an error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class PrivateTempPosixTest : public vellumo::testing::TempAppDataTest {
 protected:
  // For user id 1000 the last path part is vellumo-1000.
  fs::path expected_dir() const { return temp() / ("vellumo-" + std::to_string(::getuid())); }
};

TEST_F(PrivateTempPosixTest, IsCreatedOwnedByThisUserWithMode0700) {
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected_dir());
  struct stat info {};
  // lstat looks at the path itself, so a link to a suitable folder would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
}

TEST_F(PrivateTempPosixTest, AnExistingFolderWithLooserModeIsTightened) {
  fs::create_directory(expected_dir());
  // The mode is set in a separate step because the umask would narrow the one given at creation.
  fs::permissions(expected_dir(), fs::perms::all);
  ASSERT_TRUE(private_temp_dir());
  EXPECT_EQ(fs::status(expected_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(PrivateTempPosixTest, APlantedSymbolicLinkIsRefused) {
  const auto elsewhere = root() / "planted";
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
  ASSERT_EQ(::chown(expected_dir().c_str(), 65534, 65534), 0);
  EXPECT_FALSE(private_temp_dir());
}

}  // namespace
}  // namespace vellumo::platform
