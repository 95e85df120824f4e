// The installation settings file engine-install.json, read from a temporary LOCALAPPDATA.
#include "engines/engine_install_settings.h"
#include "engines/moktal/moktal_install_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

// Writes engine-install.json into a temporary LOCALAPPDATA and reads it back through the two
// loaders, one for the general settings and one for the moktal folders. The general loader leaves
// a key that is not set empty, and runner_interpreter_path fills in the interpreter's default
// afterwards. The file has to be written before the loader is called, because the loaded settings
// are plain values.
class EngineInstallSettingsTest : public vellumo::testing::TempAppDataTest {
 protected:
  void write_settings(const std::string& text) {
    vellumo::testing::write_text(local_app_data() / "Vellumo" / "engine-install.json", text);
  }
};

TEST_F(EngineInstallSettingsTest, WithoutAFileEveryKeyTakesItsDefault) {
  const auto settings = load_engine_install_settings();
  EXPECT_EQ(runner_interpreter_path(settings).value(),
            local_app_data() / "Programs" / "Python" / "Python313" / "python.exe");
  EXPECT_FALSE(settings.resource_dir);
}

TEST_F(EngineInstallSettingsTest, SetKeysAreTakenAndUnknownOnesIgnored) {
  write_settings(R"({"runnerInterpreter":"/opt/python","resourceDir":"/opt/res","other":1})");
  const auto settings = load_engine_install_settings();
  EXPECT_EQ(runner_interpreter_path(settings).value(), std::filesystem::path("/opt/python"));
  EXPECT_EQ(application_resource_dir(settings), std::filesystem::path("/opt/res"));
}

TEST_F(EngineInstallSettingsTest, TheFourFenn4PathsAreReadUnchanged) {
  write_settings(R"({"fenn4ExecutablePath":"/f/fenn4-infer.exe","dexarnDir":"/f/Dexarn",)"
                 R"("cudaToolkitDir":"/f/CUDA/v12.9","fenn4ModelDir":"/f/model"})");
  const auto settings = load_engine_install_settings();
  EXPECT_EQ(settings.fenn4_executable_path, std::filesystem::path("/f/fenn4-infer.exe"));
  EXPECT_EQ(settings.dexarn_dir, std::filesystem::path("/f/Dexarn"));
  EXPECT_EQ(settings.cuda_toolkit_dir, std::filesystem::path("/f/CUDA/v12.9"));
  EXPECT_EQ(settings.fenn4_model_dir, std::filesystem::path("/f/model"));
  // Four other keys are set, yet the interpreter stays empty: the loader itself puts no default
  // there.
  EXPECT_FALSE(load_engine_install_settings().runner_interpreter);
}

TEST_F(EngineInstallSettingsTest, TheMoktalFoldersAreReadAndAFolderNotSetTakesItsDefault) {
  // Loaded while no file exists, so these are the pure defaults; the last check of this test uses
  // them again.
  const auto defaults = load_moktal_install_dirs();
  EXPECT_EQ(defaults.models_root, std::filesystem::path("M:\\models"));
  EXPECT_EQ(defaults.candidate_model_dir,
            std::filesystem::path("M:\\models\\Inkling2-Abliterated-Convert"));
  EXPECT_EQ(defaults.runtime_dir,
            std::filesystem::path("M:\\models\\moktal-all-2026-12-15.1-sm60"));

  write_settings(R"({"moktalModelsRoot":"/m","moktalCandidateModelDir":"/m/convert"})");
  const auto dirs = load_moktal_install_dirs();
  EXPECT_EQ(dirs.models_root, std::filesystem::path("/m"));
  EXPECT_EQ(moktal_candidate_model_file(dirs),
            std::filesystem::path("/m/convert") /
                "Inkling-2-Mini-Abliterated-APEX-I-MiniPlus-V2.1-moktal-v3.moktal");
  // The models root has moved to /m, but the runtime folder keeps its full default path under the
  // old root. It is not derived from the root that was set.
  EXPECT_EQ(dirs.runtime_dir, defaults.runtime_dir);
}

TEST_F(EngineInstallSettingsTest, AFileThatFailsToDecodeCountsAsAbsent) {
  // In order: a repeated key, a number where a text belongs, an array in place of an object, and
  // text that is not JSON. Each leaves the settings empty without an error, and of two values for
  // one key neither is taken.
  const std::vector<std::string> refused = {
      R"({"runnerInterpreter":"/a","runnerInterpreter":"/b"})", R"({"runnerInterpreter":3})",
      R"(["/a"])", "not json"};
  for (const auto& text : refused) {
    write_settings(text);
    const auto settings = load_engine_install_settings();
    EXPECT_FALSE(settings.runner_interpreter) << text;
    EXPECT_FALSE(settings.resource_dir) << text;
  }
}

TEST_F(EngineInstallSettingsTest, TheDefaultInterpreterNeedsTheLocalDataFolder) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  // Empty settings force the default interpreter, whose path starts at LOCALAPPDATA; an empty
  // variable therefore ends in an error and not in a relative path.
  EXPECT_EQ(runner_interpreter_path({}).error(), "Local app directory unavailable");
}

}  // namespace
}  // namespace vellumo::engines
