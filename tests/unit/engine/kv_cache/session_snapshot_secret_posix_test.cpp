// The installation's session secret is private to its owner: the file 0600, its folder 0700,
// and a symbolic link in its place is no secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/kv_cache/session_snapshot_secret.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;

class SessionSecretModeTest : public vellumo::testing::TempAppDataTest {};

TEST_F(SessionSecretModeTest, FileAndFolderAreTheOwnersAlone) {
  const fs::path folder = root() / "slots";
  ASSERT_TRUE(load_or_create_session_secret(folder));
  struct stat info {};
  ASSERT_EQ(::stat((folder / ".session-cache-secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SessionSecretModeTest, ALinkIsNoSecret) {
  const fs::path folder = root() / "slots";
  fs::create_directories(folder);
  vellumo::testing::write_text(root() / "real", std::string(32, 'k'));
  fs::create_symlink(root() / "real", folder / ".session-cache-secret");
  EXPECT_EQ(load_or_create_session_secret(folder), std::nullopt);
  EXPECT_EQ(read_session_secret(root() / "real"), std::string(32, 'k'));
}

}  // namespace
}  // namespace vellumo::engine
