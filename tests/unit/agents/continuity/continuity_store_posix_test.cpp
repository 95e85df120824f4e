// The store's files on POSIX: private modes, and links planted in the folder never followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents {
namespace {

namespace fs = std::filesystem;
using ContinuityStorePosixTest = testing::ContinuityTest;

// Reads the modes and plants a symbolic link directly in the store's folder, then checks through
// the store's own calls that private modes are set and the link is not opened.
TEST_F(ContinuityStorePosixTest, KeepsTheFolderAndItsFilesPrivate) {
  const Task task = create();
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder() / (task.task_id + ".json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ContinuityStorePosixTest, NeverFollowsALinkInPlaceOfATaskFile) {
  const Task task = create();
  const fs::path outside = root() / "outside.json";
  fs::copy_file(folder() / (task.task_id + ".json"), outside);
  // The target is a whole task file, so damaged contents cannot explain the refusal. Reading the
  // link by id is an error, while the listing passes over it and still succeeds.
  fs::create_symlink(outside, folder() / "task-link.json");
  const auto linked = get_task(store(), "task-link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ContinuityError::Kind::Io);
  const auto listed = list_tasks(store());
  ASSERT_TRUE(listed) << listed.error().diagnostic();
  EXPECT_EQ(listed->size(), 1u);
}

}  // namespace
}  // namespace vellumo::agents
