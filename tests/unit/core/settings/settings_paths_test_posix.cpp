// Where the settings files live: in the data folder (LOCALAPPDATA, else XDG_DATA_HOME, else
// ~/.local/share), and without one (LOCALAPPDATA empty).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <ostream>
#include <string>

#include "chat/rewriting/language_policy_file.h"
#include "chat/vision/vl_settings_file.h"
#include "core/diagnostics.h"
#include "core/settings/app_paths.h"
#include "engine/kv_cache/smart_prefix_settings_file.h"
#include "gpu/vgpu_settings_file.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

using vellumo::testing::ScopedEnv;

// Predicts where the settings paths should point and supplies values for the environment variables
// that decide it. The tests set the variables first and then call the path functions, comparing
// each result with a folder worked out here without the code under test.
class SettingsPaths : public vellumo::testing::TempAppDataTest {
 protected:
  // Only computes the path and creates nothing, so a folder found there later was made by the code
  // under test. For user id 1000 it is vellumo-1000/Vellumo inside the temporary folder.
  std::filesystem::path private_temp_app_dir() const {
    return temp() / ("vellumo-" + std::to_string(::getuid())) / "Vellumo";
  }

  // `relative` inside the test's root folder as text; nullptr stays nullptr (unset).
  const char* under_root(const char* relative) {
    if (relative == nullptr) {
      return nullptr;
    }
    // The pointer stays valid as long as the fixture lives. A growing vector would move its
    // strings, and short texts stored inside the string objects would move with them, leaving
    // earlier pointers dangling.
    return held_.emplace_back((root() / relative).string()).c_str();
  }

 private:
  std::list<std::string> held_;  // a list: the texts handed out stay where they are
};

// How the data folder is given: the variables (nullptr: unset), as folders inside the test's
// root, and the folder that then holds "Vellumo".
struct DataFolderCase {
  const char* name;
  const char* local_app_data;
  const char* xdg_data_home;
  const char* home;
  const char* base;
};

void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }

// Each row drops the variable that won in the row before, which proves the order of preference.
// The first sets all three and LOCALAPPDATA wins; the last has only HOME, to which .local/share is
// added.
const DataFolderCase kDataFolderCases[] = {
    {"LocalAppData", "LocalAppData", "xdg", "home", "LocalAppData"},
    {"XdgDataHome", nullptr, "xdg", "home", "xdg"},
    {"HomeFolder", nullptr, nullptr, "home", "home/.local/share"},
};

class SettingsPathsInDataFolder : public SettingsPaths,
                                  public ::testing::WithParamInterface<DataFolderCase> {};

TEST_P(SettingsPathsInDataFolder, EveryFileLivesInItsVellumoFolder) {
  const DataFolderCase& c = GetParam();
  // Named objects, so that all three last until the test ends. An unnamed one would be destroyed
  // at its semicolon, before any path is asked for.
  const ScopedEnv local("LOCALAPPDATA", under_root(c.local_app_data));
  const ScopedEnv xdg("XDG_DATA_HOME", under_root(c.xdg_data_home));
  const ScopedEnv home("HOME", under_root(c.home));
  const auto dir = root() / c.base / "Vellumo";
  EXPECT_EQ(app_data_dir(), dir);
  EXPECT_EQ(backend_route_path(), dir / "backend-route.json");
  EXPECT_EQ(diagnostics_path(), dir / "diagnostics.jsonl");
  EXPECT_EQ(last_model_request_path(), dir / "last-model.json");
  EXPECT_EQ(selected_model_path_file(), dir / "selected-model.txt");
  EXPECT_EQ(autoload_saved_model_file(), dir / "autoload-saved-model.txt");
  EXPECT_EQ(safe_nemotron_autorun_path(), dir / "safe-nemotron-autorun.json");
  EXPECT_EQ(nemotron_expert_tuning_path(), dir / "nemotron-expert-tuning.json");
  EXPECT_EQ(window_layout_path(), dir / "window-layout.json");
  EXPECT_EQ(chat::language_policy_path(), dir / "language-policy.json");
  // This and the next two return a result that can carry a failure, so value() is needed; the
  // paths above are compared directly.
  EXPECT_EQ(gpu::vgpu_settings_path().value(), dir / "virtual-gpu.json");
  EXPECT_EQ(chat::vl_settings_path().value(), dir / "vl-settings.json");
  EXPECT_EQ(engine::smart_prefix_settings_path().value(), dir / "smart-prefix-settings.json");
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPathsInDataFolder, ::testing::ValuesIn(kDataFolderCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SettingsPaths, WithoutLocalAppDataCoreFilesHaveNoPathAndOthersUseThePrivateTempFolder) {
  // Empty is not the same as unset: an unset variable moves on to XDG_DATA_HOME in the table
  // above, while an empty one means that there is no data folder.
  vellumo::testing::set_env("LOCALAPPDATA", "");
  EXPECT_EQ(backend_route_path(), std::nullopt);
  EXPECT_EQ(last_model_request_path(), std::nullopt);
  EXPECT_EQ(selected_model_path_file(), std::nullopt);
  EXPECT_EQ(autoload_saved_model_file(), std::nullopt);
  EXPECT_EQ(safe_nemotron_autorun_path(), std::nullopt);
  EXPECT_EQ(nemotron_expert_tuning_path(), std::nullopt);
  EXPECT_EQ(window_layout_path(), std::nullopt);
  EXPECT_EQ(chat::language_policy_path(), std::nullopt);

  const auto dir = private_temp_app_dir();
  // These three settings still get a path when there is no data folder, unlike those above.
  EXPECT_EQ(gpu::vgpu_settings_path().value(), dir / "virtual-gpu.json");
  EXPECT_EQ(chat::vl_settings_path().value(), dir / "vl-settings.json");
  EXPECT_EQ(engine::smart_prefix_settings_path().value(), dir / "smart-prefix-settings.json");

  // The word struct is required, because the function stat hides the type of the same name.
  struct stat info {};
  // Must come after the calls above, since they are what creates the folder. lstat does not follow
  // links, so the mode read is that of the entry itself.
  ASSERT_EQ(::lstat(dir.parent_path().c_str(), &info), 0);
  // st_mode also holds the file type, which the mask removes. 0700 leaves read, write and search
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the temporary stand-in is private to the user";
}

TEST_F(SettingsPaths, APlantedLinkInsteadOfThePrivateTempFolderIsRefused) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  // The link takes the place of the vellumo-<uid> folder and leads to a real directory. Following
  // it would work, so a refusal can only come from noticing the link.
  std::filesystem::create_directory_symlink(root(), private_temp_app_dir().parent_path());
  EXPECT_FALSE(gpu::vgpu_settings_path());
  EXPECT_FALSE(chat::vl_settings_path());
}

}  // namespace
}  // namespace vellumo::core
