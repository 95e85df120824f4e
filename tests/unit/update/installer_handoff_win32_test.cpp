// An MSI package on Windows goes to msiexec from the system folder with the passive
// arguments; here the system folder's msiexec is the stand-in installer.
#include "update/installer_handoff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/update_fixtures.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::update {
namespace {

class InstallerHandoffWin32Test : public testing::TempAppDataTest {};

TEST_F(InstallerHandoffWin32Test, AnMsiPackageStartsThroughMsiexecWithThePassiveArguments) {
  const std::filesystem::path system_root = root() / "Windows";
  std::filesystem::create_directories(system_root / "System32");
  std::filesystem::copy_file(testing::update_fixture_path("installer.bin"),
                             system_root / "System32" / "msiexec.exe");
  const std::filesystem::path record = root() / "installer-runs.jsonl";
  testing::ScopedEnv root_env("SYSTEMROOT", system_root.string().c_str());
  testing::ScopedEnv record_env("FAKE_INSTALLER_RECORD", record.string().c_str());

  const core::AppUpdateRelease release{
      .update = {.download_url = "https://u.example/Vellumo_0.7.35_x64_en-US.msi"},
      .version = "0.7.35"};
  ASSERT_TRUE(start_update_installer(release, "an MSI package"));
  const auto runs = testing::installer_runs(record);
  ASSERT_EQ(runs.size(), 1u) << "msiexec did not run";
  const nlohmann::json& run = runs[0];
  EXPECT_EQ(std::filesystem::path(run["program"].get<std::string>()).filename(), "msiexec.exe");
  ASSERT_EQ(run["args"].size(), 5u) << run;
  EXPECT_EQ(run["args"][0], "/i");
  const std::filesystem::path package(run["args"][1].get<std::string>());
  EXPECT_EQ(package.parent_path(), local_app_data() / "Vellumo" / "updates" / "install");
  EXPECT_EQ(package.extension(), ".msi");
  EXPECT_EQ(testing::read_text(package), "an MSI package");
  EXPECT_EQ(run["args"][2], "/passive");
  EXPECT_EQ(run["args"][3], "/promptrestart");
  EXPECT_EQ(run["args"][4], "AUTOLAUNCHAPP=True");
}

}  // namespace
}  // namespace vellumo::update
