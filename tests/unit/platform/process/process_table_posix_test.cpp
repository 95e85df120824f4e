// Reading /proc files whose read fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process/process_table_posix.h"

namespace vellumo::platform::posix {
namespace {

// A file that opens but cannot be read fails the same way as the /proc file of a process that
// ends between the open and the read: a directory opens, and its read fails.
TEST(ProcessTablePosixTest, AFileThatOpensButCannotBeReadReadsAsNone) {
  EXPECT_EQ(read_proc_file(std::filesystem::temp_directory_path()), std::nullopt);
  EXPECT_EQ(read_proc_file("/nonexistent/stat"), std::nullopt);
  const auto own = read_proc_file("/proc/self/stat");
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(own->find(')'), std::string::npos);
}

}  // namespace
}  // namespace vellumo::platform::posix
