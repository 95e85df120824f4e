// A file held open for reading on Windows: nobody can write, rename or remove it meanwhile, so a
// program started after it was hashed is the one that was hashed.
#include "platform/files/read_only_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class ReadOnlyFileTest : public vellumo::testing::TempAppDataTest {};

TEST_F(ReadOnlyFileTest, AHeldFileCannotBeWrittenRenamedOrRemoved) {
  const fs::path path = root() / "llama-server.exe";
  vellumo::testing::write_text(path, "MZ");
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file) << file.error();
  std::error_code ec;

  EXPECT_FALSE(std::ofstream(path, std::ios::binary | std::ios::app).is_open());
  fs::rename(path, root() / "moved.exe", ec);
  EXPECT_TRUE(ec) << "renamed while held";
  EXPECT_FALSE(fs::remove(path, ec));
  EXPECT_TRUE(file->is_regular_file().value_or(false));
  EXPECT_TRUE(ReadOnlyFile::open(path)) << "others may still read it";
}

}  // namespace
}  // namespace vellumo::platform
