// Where the settings files live, with and without LOCALAPPDATA.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/app_paths.h"
#include "engine/smart_prefix_settings_file.h"
#include "gateway/language_policy_file.h"
#include "gateway/vl_settings_file.h"
#include "gpu/vgpu_settings_file.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

// Works out the per-user fallback folder that stands in when LOCALAPPDATA gives none. The tests
// change that variable and then ask for the paths, so the order matters: a path taken before the
// change would reflect the old folder.
class SettingsPaths : public vellumo::testing::TempAppDataTest {
 protected:
  // Built from the real user id, so that users sharing one temporary folder get separate names.
  // The folder itself is not created here.
  std::filesystem::path private_temp_app_dir() const {
    return temp() / ("vellumo-" + std::to_string(::getuid())) / "Vellumo";
  }
};

TEST_F(SettingsPaths, EveryFileLivesInTheVellumoFolderOfLocalAppData) {
  // The fixture's own LOCALAPPDATA is used as it stands, so this test changes no variable.
  const auto dir = local_app_data() / "Vellumo";
  EXPECT_EQ(backend_route_path(), dir / "backend-route.json");
  EXPECT_EQ(last_model_request_path(), dir / "last-model.json");
  EXPECT_EQ(selected_model_path_file(), dir / "selected-model.txt");
  EXPECT_EQ(autoload_saved_model_file(), dir / "autoload-saved-model.txt");
  EXPECT_EQ(safe_nemotron_autorun_path(), dir / "safe-nemotron-autorun.json");
  EXPECT_EQ(nemotron_expert_tuning_path(), dir / "nemotron-expert-tuning.json");
  EXPECT_EQ(window_layout_path(), dir / "window-layout.json");
  EXPECT_EQ(gateway::language_policy_path(), dir / "language-policy.json");
  EXPECT_EQ(gpu::vgpu_settings_path().value(), dir / "virtual-gpu.json");
  EXPECT_EQ(gateway::vl_settings_path().value(), dir / "vl-settings.json");
  EXPECT_EQ(engine::smart_prefix_settings_path().value(), dir / "smart-prefix-settings.json");
}

TEST_F(SettingsPaths, WithoutLocalAppDataCoreFilesHaveNoPathAndOthersUseThePrivateTempFolder) {
  // nullptr removes the variable altogether; the empty value has its own test below.
  vellumo::testing::set_env("LOCALAPPDATA", nullptr);
  EXPECT_EQ(backend_route_path(), std::nullopt);
  EXPECT_EQ(last_model_request_path(), std::nullopt);
  EXPECT_EQ(selected_model_path_file(), std::nullopt);
  EXPECT_EQ(autoload_saved_model_file(), std::nullopt);
  EXPECT_EQ(safe_nemotron_autorun_path(), std::nullopt);
  EXPECT_EQ(nemotron_expert_tuning_path(), std::nullopt);
  EXPECT_EQ(window_layout_path(), std::nullopt);
  EXPECT_EQ(gateway::language_policy_path(), std::nullopt);

  const auto dir = private_temp_app_dir();
  // From here on a missing data folder is no failure: these three fall back to the temporary
  // folder instead of having no path.
  EXPECT_EQ(gpu::vgpu_settings_path().value(), dir / "virtual-gpu.json");
  EXPECT_EQ(gateway::vl_settings_path().value(), dir / "vl-settings.json");
  EXPECT_EQ(engine::smart_prefix_settings_path().value(), dir / "smart-prefix-settings.json");

  struct stat info {};
  // Checks the parent, vellumo-<uid>, because it is the entry that sits directly in the temporary
  // folder. It exists only because the calls above made it.
  ASSERT_EQ(::lstat(dir.parent_path().c_str(), &info), 0);
  // Group and others must have no rights at all; the mask leaves out the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the temporary stand-in is private to the user";
}

TEST_F(SettingsPaths, AnEmptyLocalAppDataCountsAsUnset) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  // An empty value must not be taken as a path, or "Vellumo" would be looked for relative to the
  // current directory.
  EXPECT_EQ(app_data_dir(), std::nullopt);
  // One file of the fallback group is enough to show that it takes the same route as with the
  // variable unset.
  EXPECT_EQ(gpu::vgpu_settings_path().value(), private_temp_app_dir() / "virtual-gpu.json");
}

TEST_F(SettingsPaths, APlantedLinkInsteadOfThePrivateTempFolderIsRefused) {
  vellumo::testing::set_env("LOCALAPPDATA", nullptr);
  // The target exists and is a directory, so the link would pass a plain check for a folder. Only
  // a check that does not follow links can tell the difference.
  std::filesystem::create_directory_symlink(root(), private_temp_app_dir().parent_path());
  EXPECT_FALSE(gpu::vgpu_settings_path());
  EXPECT_FALSE(gateway::vl_settings_path());
}

}  // namespace
}  // namespace vellumo::core
