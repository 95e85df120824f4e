// Known folders on Windows: the local data folder is LOCALAPPDATA only, whatever POSIX variables
// are set, and folders on drives are found under their drive letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

using vellumo::testing::ScopedEnv;

TEST(LocalDataFolderWin32Test, WithoutLocalAppDataThereIsNone) {
  const ScopedEnv local("LOCALAPPDATA", nullptr);
  const ScopedEnv xdg("XDG_DATA_HOME", "C:\\xdg");
  const ScopedEnv home("HOME", "C:\\home");
  EXPECT_EQ(local_app_data_dir(), std::nullopt);
}

class DriveFoldersWin32Test : public vellumo::testing::TempAppDataTest {};

TEST_F(DriveFoldersWin32Test, AFolderOnADriveIsFoundUnderItsLetterAndAFileIsNot) {
  const std::filesystem::path folder = root() / "models";
  std::filesystem::create_directories(folder);
  std::ofstream(root() / "not-a-folder") << "x";
  // The folder's path below its drive's root: "<...>\\models".
  const std::string below_drive = folder.relative_path().string();

  const auto found = drive_folders(below_drive);

  EXPECT_NE(std::ranges::find(
                found, std::filesystem::path(folder.root_name().string() + "\\" + below_drive)),
            found.end());
  EXPECT_TRUE(drive_folders((root() / "not-a-folder").relative_path().string()).empty());
}

}  // namespace
}  // namespace vellumo::platform
