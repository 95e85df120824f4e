#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files/known_folders.h"
#include "platform/open_url.h"
#include "support/temp_app_data.h"
#include "unit/platform/child_helpers.h"

namespace vellumo::platform {
namespace {

namespace fs = std::filesystem;
using vellumo::testing::eventually;
using vellumo::testing::file_text;
using vellumo::testing::set_env;

// PATH holds only a folder of the test's own, where a fake xdg-open may be put.
class OpenUrlPosixTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    previous_path_ = env_value("PATH");
    fs::create_directories(bin());
    set_env("PATH", bin().c_str());
  }
  void TearDown() override {
    set_env("PATH", previous_path_ ? previous_path_->c_str() : nullptr);
    TempAppDataTest::TearDown();
  }
  fs::path bin() const { return root() / "bin"; }
  fs::path record() const { return root() / "xdg-open.args"; }

  // An xdg-open that writes its argument count and arguments, one a line, then exits. PATH
  // names only bin(), so the script calls outside programs by absolute path.
  void install_fake_xdg_open() const {
    const auto script = bin() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record().string()
                          << ".tmp'\n/bin/mv '" << record().string() << ".tmp' '" << record().string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }

 private:
  std::optional<std::string> previous_path_;
};

// Whether any process still has this one as its parent (a zombie included).
bool has_child_processes() {
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = file_text(entry.path() / "stat");
    // "pid (comm) state ppid ...": the command may hold spaces, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (parent == me) {
      return true;
    }
  }
  return false;
}

TEST_F(OpenUrlPosixTest, TheUrlReachesXdgOpenAsOneArgumentAndNothingIsLeftBehind) {
  install_fake_xdg_open();
  const std::string url = "https://example.com/a b;c$(touch x)&d='e'";
  ASSERT_TRUE(open_url_in_browser(url));
  ASSERT_TRUE(eventually([&] { return fs::exists(record()); }));
  EXPECT_EQ(file_text(record()), "1\n" + url + "\n");
  EXPECT_TRUE(eventually([] { return !has_child_processes(); })) << "xdg-open was not reaped";
}

TEST_F(OpenUrlPosixTest, AMissingXdgOpenIsAnError) {
  auto opened = open_url_in_browser("http://127.0.0.1:1/");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().reason.find("xdg-open"), std::string::npos) << opened.error().reason;
  EXPECT_FALSE(opened.error().shell_code);
}

}  // namespace
}  // namespace vellumo::platform
