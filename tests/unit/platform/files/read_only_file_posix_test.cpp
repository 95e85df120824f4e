// A file held open for reading: its attributes and bytes come from the handle, and a child
// started from the handle runs the file that was opened, even after its path was replaced.
#include "platform/files/read_only_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;

class ReadOnlyFileTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path script(const std::string& name, const std::string& text) {
    const fs::path path = root() / name;
    vellumo::testing::write_text(path, "#!/bin/sh\n" + text + "\n");
    // The owner's execute bit is needed for the script to be started as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
};

TEST_F(ReadOnlyFileTest, AChildStartedFromTheOpenFileRunsWhatWasOpened) {
  const fs::path path = script("build", "echo original");
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file) << file.error();
  // The rename puts another file at the path, while the open handle still refers to the first one.
  fs::rename(script("swapped", "echo swapped"), path);

  ProcessSpec spec{.program = path};
  // The path now leads to "swapped", so the output "original" proves that the handle decided what
  // ran.
  spec.program_file = file->handle();
  auto output = run_hidden_command(spec, std::chrono::seconds(60));

  ASSERT_TRUE(output) << output.error().text;
  EXPECT_EQ(output->stdout_bytes, "original\n");
  // With the handle cleared, the same spec starts by path and so runs the replacement.
  spec.program_file.reset();
  EXPECT_EQ(run_hidden_command(spec, std::chrono::seconds(60))->stdout_bytes, "swapped\n");
}

TEST_F(ReadOnlyFileTest, ReadsTheBytesAndTellsAFolderFromAFile) {
  const fs::path path = script("build", "exit 0");
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file) << file.error();
  // Larger than the script's 17 bytes, so one read can take it all; the substr below cuts off the
  // unused zeros.
  std::string bytes(64, '\0');

  const auto read = file->read(bytes);

  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(bytes.substr(0, *read), "#!/bin/sh\nexit 0\n");
  // Reading goes on from where the last call ended, so 0 means the end of the file. The fallback
  // of 1 makes an error fail the check too.
  EXPECT_EQ(file->read(bytes).value_or(1), 0u);
  EXPECT_TRUE(file->is_regular_file().value_or(false));
  auto folder = ReadOnlyFile::open(root());
  ASSERT_TRUE(folder) << folder.error();
  // Opening a folder succeeds, and only this query tells it apart. The fallback of true makes a
  // failed query fail the test.
  EXPECT_FALSE(folder->is_regular_file().value_or(true));
  EXPECT_FALSE(ReadOnlyFile::open(root() / "missing"));
}

}  // namespace
}  // namespace vellumo::platform
