// Removing a folder tree: everything goes, a missing path is no failure, a link's target is
// kept, and a log file that a running child holds open ends the removal instead of holding it.
#include "platform/files/remove_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/process.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::write_text;

class RemoveTreeTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path tree() const { return root() / "tree"; }
};

TEST_F(RemoveTreeTest, RemovesAFolderWithItsFilesAndFoldersAndAcceptsAMissingPath) {
  write_text(tree() / "a.txt", "a");
  write_text(tree() / "sub" / "deeper" / "b.txt", "b");
  fs::create_directories(tree() / "empty");

  EXPECT_FALSE(remove_tree(tree()));
  EXPECT_FALSE(fs::exists(tree()));
  EXPECT_FALSE(remove_tree(tree())) << "already gone";
}

TEST_F(RemoveTreeTest, ALinkIsRemovedWithoutItsTarget) {
  write_text(root() / "outside" / "kept.txt", "kept");
  fs::create_directories(tree());
  std::error_code error;
  fs::create_directory_symlink(root() / "outside", tree() / "link", error);
  if (error) {
    GTEST_SKIP() << "no links here: " << error.message();
  }

  EXPECT_FALSE(remove_tree(tree()));
  EXPECT_FALSE(fs::exists(tree()));
  EXPECT_TRUE(fs::exists(root() / "outside" / "kept.txt"));
}

TEST_F(RemoveTreeTest, AFileARunningChildWritesDoesNotHoldTheRemovalUp) {
  auto spec = vellumo::testing::child_spec({"sleep", "30000"});
  spec.stdout_mode = StreamMode::file;
  spec.stdout_file = tree() / "logs" / "engine.log";
  fs::create_directories(spec.stdout_file.parent_path());
  auto child = spawn_process(spec);
  ASSERT_TRUE(child) << child.error();

  // Windows keeps the file, and so its folders, while the child holds it; POSIX removes all.
  const std::error_code while_held = remove_tree(tree());
#ifdef _WIN32
  EXPECT_TRUE(while_held) << "the held file's folder cannot go yet";
#else
  EXPECT_FALSE(while_held) << while_held.message();
#endif
  ASSERT_TRUE((*child)->kill());
  ASSERT_TRUE((*child)->wait());

  EXPECT_FALSE(remove_tree(tree()));
  EXPECT_FALSE(fs::exists(tree()));
}

}  // namespace
}  // namespace vellumo::platform
