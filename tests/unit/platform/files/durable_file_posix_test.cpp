/*
 * Checks the permission bits of files made by a durable write and by a line append, with the umask
 * cleared so that it cannot hide a looser mode.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files/durable_file.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class DurableFilePosixTest : public vellumo::testing::TempAppDataTest {};

unsigned mode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
  // directly with 0600.
  return info.st_mode & 07777;
}

TEST_F(DurableFilePosixTest, WrittenAndAppendedFilesAreMode0600EvenUnderAPermissiveUmask) {
  const mode_t previous = ::umask(0);
  const auto written = root() / "state.json";
  const auto appended = root() / "ledger.jsonl";
  ASSERT_TRUE(write_file_durably(written, "{}"));
  ASSERT_TRUE(append_line(appended, "{}"));
  ::umask(previous);
  EXPECT_EQ(mode_of(written), 0600u);
  EXPECT_EQ(mode_of(appended), 0600u);
}

}  // namespace
}  // namespace vellumo::platform
