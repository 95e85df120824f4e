// The installer's file on POSIX: a folder only this user can enter, and no MSI package.
#include "update/installer_handoff.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_app_data.h"

namespace vellumo::update {
namespace {

class InstallerHandoffPosixTest : public testing::TempAppDataTest {};

TEST_F(InstallerHandoffPosixTest, AnMsiPackageIsRefusedAndItsFileRemoved) {
  const core::AppUpdateRelease release{.update = {.download_url = "https://u.example/a.msi"},
                                       .version = "0.7.35"};
  const auto started = start_update_installer(release, "package");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "An MSI package can only be installed on Windows");
  const auto folder = local_app_data() / "Vellumo" / "updates" / "install";
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vellumo::update
