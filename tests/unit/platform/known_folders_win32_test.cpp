// The local data folder on Windows: LOCALAPPDATA only, whatever POSIX variables are set.
#include <gtest/gtest.h>

#include "platform/known_folders.h"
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

}  // namespace
}  // namespace vellumo::platform
