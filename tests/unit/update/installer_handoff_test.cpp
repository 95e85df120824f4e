// Handing the verified installer to the system: the file it is written to and how it starts.
#include "update/installer_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/update_fixtures.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::update {
namespace {

class InstallerHandoffTest : public testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    record_ = std::make_unique<testing::ScopedEnv>("FAKE_INSTALLER_RECORD",
                                                   record_file().string().c_str());
  }

  std::filesystem::path record_file() const { return root() / "installer-runs.jsonl"; }
  std::filesystem::path install_dir() const {
    return local_app_data() / "Vellumo" / "updates" / "install";
  }

  static core::AppUpdateRelease release(const std::string& url) {
    return core::AppUpdateRelease{.update = {.download_url = url}, .version = "1.2.3-beta+b/5"};
  }

  std::string installer_ = testing::update_fixture("installer.bin");
  std::unique_ptr<testing::ScopedEnv> record_;
};

TEST_F(InstallerHandoffTest, AnExeStartsFromANewFileWithThePassiveSwitches) {
  ASSERT_TRUE(start_update_installer(
      release("https://updates.example/x/Vellumo_1.2.3_x64-SETUP.EXE?token=1#top"), installer_));
  const auto runs = testing::installer_runs(record_file());
  ASSERT_EQ(runs.size(), 1u) << "the installer did not run";
  EXPECT_EQ(runs[0]["args"], nlohmann::json::array({"/P", "/UPDATE"}));
  const std::filesystem::path program(runs[0]["program"].get<std::string>());
  EXPECT_EQ(program.parent_path(), install_dir());
  EXPECT_TRUE(program.filename().string().starts_with("Vellumo-1.2.3-betab5-")) << program;
  EXPECT_EQ(program.extension(), ".exe");
  EXPECT_EQ(testing::read_text(program), installer_);
}

TEST_F(InstallerHandoffTest, EveryStartHasAFileOfItsOwn) {
  ASSERT_TRUE(start_update_installer(release("https://u.example/a.exe"), installer_));
  ASSERT_TRUE(start_update_installer(release("https://u.example/a.exe"), installer_));
  ASSERT_EQ(testing::installer_runs(record_file(), 2).size(), 2u);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(install_dir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST_F(InstallerHandoffTest, AnInstallerThatIsNoExeOrMsiIsRefused) {
  for (const char* url : {"https://u.example/Vellumo.zip", "https://u.example/exe",
                          "https://u.example/Vellumo.exe/", "https://u.example/a.msi.sig"}) {
    const auto started = start_update_installer(release(url), installer_);
    ASSERT_FALSE(started) << url;
    EXPECT_EQ(started.error(), "The update installer must be an .exe or .msi file");
  }
  EXPECT_FALSE(std::filesystem::exists(install_dir()));
}

TEST_F(InstallerHandoffTest, AStartTheSystemRefusesRemovesItsFile) {
  // Not a program: the system cannot start it.
  const auto started = start_update_installer(release("https://u.example/a.exe"), "not a program");
  ASSERT_FALSE(started);
  EXPECT_TRUE(std::filesystem::is_empty(install_dir()));
  EXPECT_FALSE(testing::read_text(record_file()));
}

}  // namespace
}  // namespace vellumo::update
