/*
 * Checks that a program is found only through absolute PATH entries, never by way of the current
 * folder. SetUp places a copy of the test child in both cwd() and bin() and then makes cwd()
 * current, so a lookup that honours a relative entry would find a real executable there.
 */
#include "platform/process/find_on_path.h"

#include <gtest/gtest.h>

#include "platform/files/known_folders.h"
#include "support/temp_app_data.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::set_env;

#ifdef _WIN32
constexpr char path_separator = ';';
#else
constexpr char path_separator = ':';
#endif

// Copies of the test child serve as executables: one in a folder that becomes the current
// working folder, one in a folder named on PATH.
class FindOnPathTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    previous_cwd_ = fs::current_path();
    previous_path_ = env_value("PATH");
    for (const auto& folder : {cwd(), bin()}) {
      fs::create_directories(folder);
      fs::copy_file(child, folder / child.filename());
    }
    fs::current_path(cwd());
  }
  void TearDown() override {
    // Going back comes before the base class's TearDown, since Windows does not let a folder be
    // removed while it is a process's current one.
    fs::current_path(previous_cwd_);
    set_env("PATH", previous_path_ ? previous_path_->c_str() : nullptr);
    TempAppDataTest::TearDown();
  }
  void set_path(const std::vector<std::string>& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The separator goes before each entry but the first, so an empty entry survives the join:
      // "", "." and "../cwd" become ":.:../cwd" with a colon.
      joined += (i > 0 ? std::string(1, path_separator) : "") + entries[i];
    }
    set_env("PATH", joined.c_str());
  }
  fs::path cwd() const { return root() / "cwd"; }
  fs::path bin() const { return root() / "bin"; }
  // The name to look up: without ".exe", which Windows adds.
  std::string name() const { return child.stem().string(); }

  const fs::path child = VELLUMO_TEST_CHILD;

 private:
  fs::path previous_cwd_;
  std::optional<std::string> previous_path_;
};

TEST_F(FindOnPathTest, NeverFindsAFileInTheCurrentFolder) {
  // All three entries lead to cwd(): POSIX shells read an empty one as the current folder, and
  // "../cwd" climbs to root() and comes back.
  set_path({"", ".", "../cwd"});
  EXPECT_EQ(find_on_path(name()), std::nullopt);
}

TEST_F(FindOnPathTest, SkipsEmptyAndRelativeEntriesAndFindsTheAbsoluteOne) {
  set_path({"", ".", "../cwd", bin().string()});
  auto found = find_on_path(name());
  ASSERT_TRUE(found);
  // Compares the files themselves, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(*found, bin() / child.filename())) << *found;
}

TEST_F(FindOnPathTest, NothingIsFoundWithoutPath) {
  set_env("PATH", nullptr);
  EXPECT_EQ(find_on_path(name()), std::nullopt);
  // With a usable PATH again, the empty result can only come from the unknown name.
  set_path({bin().string()});
  EXPECT_EQ(find_on_path("vellumo-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::platform
