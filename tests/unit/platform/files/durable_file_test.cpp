/*
 * Exercises whole-file replacement and line appending on one target in a folder of its own. Since
 * that folder starts empty, listing its names after a write shows whether a staging file was left
 * beside the target. The parameterized tests arm a fault at one step of the next write, then check
 * that the old bytes, or the absence of a file, survived. The append tests check the line feeds
 * and that lines from several threads stay whole.
 */
#include "platform/files/durable_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using testing::DurableWriteStep;
using vellumo::testing::file_text;

class DurableFileTest : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path folder() const { return root() / "data"; }
  fs::path target() const { return folder() / "settings.json"; }
  void SetUp() override {
    TempAppDataTest::SetUp();
    // folder() lies under root(), so the base class is set up before this folder is made.
    fs::create_directories(folder());
  }
  // The names in the target's folder, to see that no temporary file was left behind.
  std::set<std::string> folder_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(DurableFileTest, WriteCreatesThenReplacesTheWholeContent) {
  ASSERT_TRUE(write_file_durably(target(), "first version, rather long"));
  EXPECT_EQ(file_text(target()), "first version, rather long");
  // The explicit length 8 keeps the zero byte and the "v" after it; without it the string would
  // end at "second". The new content is also shorter than the first, so a write over the old bytes
  // without truncation would leave a visible tail.
  ASSERT_TRUE(write_file_durably(target(), std::string("second\0v", 8)));
  EXPECT_EQ(file_text(target()), std::string("second\0v", 8));
  // One name in the folder means that the staging file became the target or was removed.
  EXPECT_EQ(folder_names(), std::set<std::string>{"settings.json"});
}

TEST_F(DurableFileTest, WriteIntoAMissingFolderFailsWithTheReason) {
  auto written = write_file_durably(root() / "missing" / "x.json", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("missing"), std::string::npos) << written.error();
}

TEST_F(DurableFileTest, AStagingFileOfTheCallersNameMustBeNew) {
  const fs::path planted = folder() / ".stage.tmp";
  // The stream is a temporary that closes at the end of the statement, so the bytes are on file
  // before the write below.
  std::ofstream(planted) << "planted";
  ASSERT_FALSE(write_file_durably(target(), "new", ".stage.tmp"));
  // The refused write must neither overwrite nor remove a file that it did not create.
  EXPECT_EQ(file_text(planted), "planted");
  EXPECT_FALSE(fs::exists(target()));
  fs::remove(planted);
  ASSERT_TRUE(write_file_durably(target(), "new", ".stage.tmp"));
  EXPECT_EQ(file_text(target()), "new");
  EXPECT_EQ(folder_names(), std::set<std::string>{"settings.json"});
}

class DurableWriteFailureTest : public DurableFileTest,
                                public ::testing::WithParamInterface<DurableWriteStep> {};

TEST_P(DurableWriteFailureTest, LeavesTheOldFileIdenticalAndNoTemporaryFile) {
  // Control and non-ASCII bytes make a text conversion of the old content show up as a difference.
  const std::string old_bytes = "old content\n\x01\xff";
  ASSERT_TRUE(write_file_durably(target(), old_bytes));

  // Armed only after the old content is in place, because the fault hits the next durable write,
  // whichever that is.
  testing::fail_next_durable_write_at(GetParam());
  auto written = write_file_durably(target(), "new content that must never appear");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("injected"), std::string::npos) << written.error();
  EXPECT_EQ(file_text(target()), old_bytes);
  EXPECT_EQ(folder_names(), std::set<std::string>{"settings.json"});

  // The fault was used up: the next write succeeds.
  ASSERT_TRUE(write_file_durably(target(), "after"));
  EXPECT_EQ(file_text(target()), "after");
}

TEST_P(DurableWriteFailureTest, LeavesNoFileWhenThereWasNone) {
  testing::fail_next_durable_write_at(GetParam());
  ASSERT_FALSE(write_file_durably(target(), "never"));
  // An empty folder rules out both a partial target and a leftover staging file.
  EXPECT_TRUE(folder_names().empty());
}

TEST_P(DurableWriteFailureTest, RemovesAStagingFileOfTheCallersNameToo) {
  ASSERT_TRUE(write_file_durably(target(), "old", ".settings-1-2.tmp"));
  testing::fail_next_durable_write_at(GetParam());
  // The injected failure must clean up under a name chosen by the caller as well as under a
  // generated one.
  ASSERT_FALSE(write_file_durably(target(), "new", ".settings-1-3.tmp"));
  EXPECT_EQ(file_text(target()), "old");
  EXPECT_EQ(folder_names(), std::set<std::string>{"settings.json"});
}

std::string step_name(const ::testing::TestParamInfo<DurableWriteStep>& step) {
  // Indexed by the enumerator's numeric value, so the order must match the declaration of
  // DurableWriteStep. A new step needs an entry here and in the list of values below.
  constexpr const char* names[] = {"create_temp", "write", "flush", "rename"};
  return names[static_cast<int>(step.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryStep, DurableWriteFailureTest,
                         ::testing::Values(DurableWriteStep::create_temp, DurableWriteStep::write,
                                           DurableWriteStep::flush, DurableWriteStep::rename),
                         step_name);

TEST_F(DurableFileTest, AppendLineAddsOneLineFeedPerLine) {
  ASSERT_TRUE(append_line(target(), "first"));
  // An empty line still adds its line feed, which gives the blank line between "first" and
  // "third".
  ASSERT_TRUE(append_line(target(), ""));
  ASSERT_TRUE(append_line(target(), "third"));
  EXPECT_EQ(file_text(target()), "first\n\nthird\n");
}

TEST_F(DurableFileTest, ConcurrentAppendersNeverInterleaveInsideALine) {
  constexpr int writers = 4;
  constexpr int lines_each = 100;
  std::vector<std::thread> threads;
  for (int writer = 0; writer < writers; ++writer) {
    // The writer number is captured by value, because the loop goes on changing its variable while
    // the thread runs.
    threads.emplace_back([&, writer] {
      // Each writer repeats one letter, 'a' to 'd', so a line mixed from two writers shows a
      // second letter.
      const std::string line(1000, static_cast<char>('a' + writer));
      for (int i = 0; i < lines_each; ++i) {
        ASSERT_TRUE(append_line(target(), line));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::istringstream text(file_text(target()));
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    // The length is checked before line[0] is read. It also exposes a line that was split or
    // joined with another.
    ASSERT_EQ(line.size(), 1000u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
  // 4 writers with 100 lines each must give 400 lines, so a lost append fails even when the
  // remaining lines are whole.
  EXPECT_EQ(count, writers * lines_each);
}

}  // namespace
}  // namespace vellumo::platform
