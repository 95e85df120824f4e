// The installation settings file engine-install.json, read from a temporary LOCALAPPDATA.
#include "engines/engine_install_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engines {
namespace {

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
  EXPECT_FALSE(load_engine_install_settings().runner_interpreter);
}

TEST_F(EngineInstallSettingsTest, AFileThatFailsToDecodeCountsAsAbsent) {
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
  EXPECT_EQ(runner_interpreter_path({}).error(), "Local app directory unavailable");
}

}  // namespace
}  // namespace vellumo::engines
