/*
 * Checks that reading without following links returns a regular file's exact bytes, tells a
 * missing path from other failures, and refuses a link, a pipe and a folder.
 */
#include "platform/files/no_follow_read.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using NoFollowReadTest = vellumo::testing::TempAppDataTest;

TEST_F(NoFollowReadTest, ReadsAWholeFileAndRefusesWhatIsNotOne) {
  const fs::path file = root() / "task.json";
  // The length 9 counts seven characters of JSON, a zero byte and the "x", so a read that ends at
  // the zero returns too little.
  std::ofstream(file, std::ios::binary) << std::string("{\"a\":1}\0x", 9);
  EXPECT_EQ(read_file_no_follow(file), std::string("{\"a\":1}\0x", 9));

  EXPECT_EQ(read_file_no_follow(root() / "missing.json").error().kind, FileReadError::missing);

  // The link leads to the file that was just read successfully, so only the link can cause the
  // failure.
  fs::create_symlink(file, root() / "link.json");
  const auto link = read_file_no_follow(root() / "link.json");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, FileReadError::failed);
  EXPECT_TRUE(link.error().reason.starts_with("Cannot read ")) << link.error().reason;

  // The pipe has no writer, so an ordinary blocking open for reading would hang here instead of
  // failing.
  ASSERT_EQ(::mkfifo((root() / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_file_no_follow(root() / "fifo.json").error().kind, FileReadError::failed);
  fs::create_directory(root() / "folder.json");
  EXPECT_EQ(read_file_no_follow(root() / "folder.json").error().kind, FileReadError::failed);
}

}  // namespace
}  // namespace vellumo::platform
