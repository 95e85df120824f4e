/*
 * Puts three folders on PATH that each hold an entry named tool, of which only the last is an
 * executable regular file. The search has to pass over the first two and go on, not stop at the
 * first matching name.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files/known_folders.h"
#include "platform/process/find_on_path.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::set_env;

class FindOnPathPosixTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    previous_path_ = env_value("PATH");
  }
  // PATH belongs to the whole process, so a changed value would reach later tests. A variable that
  // was unset goes back as nullptr, not as an empty string.
  void TearDown() override {
    set_env("PATH", previous_path_ ? previous_path_->c_str() : nullptr);
    TempAppDataTest::TearDown();
  }

 private:
  std::optional<std::string> previous_path_;
};

TEST_F(FindOnPathPosixTest, SkipsWhatIsNotARegularExecutableFile) {
  const auto first = root() / "first";
  const auto second = root() / "second";
  const auto third = root() / "third";
  for (const auto& folder : {first, second, third}) {
    fs::create_directories(folder);
  }
  std::ofstream(first / "tool") << "not executable";
  fs::permissions(first / "tool", fs::perms::owner_read | fs::perms::owner_write);
  // On a folder the execute bits grant passage, so a check of those bits alone would accept it.
  fs::create_directory(second / "tool");  // a folder, even with execute bits
  std::ofstream(third / "tool") << "#!/bin/sh\n";
  fs::permissions(third / "tool", fs::perms::owner_all);
  const std::string path = first.string() + ":" + second.string() + ":" + third.string();
  set_env("PATH", path.c_str());

  EXPECT_EQ(find_on_path("tool"), third / "tool");
  EXPECT_EQ(find_on_path("third/tool"), std::nullopt) << "only bare names are looked up";
}

}  // namespace
}  // namespace vellumo::platform
