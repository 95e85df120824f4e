// The window command table: exact name lookup and what reaches the bodies.
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/version.h"
#include "support/temp_app_data.h"

namespace vellumo::core {
namespace {

class ScriptedDialog final : public FileDialog {
 public:
  std::optional<std::filesystem::path> answer;
  std::string asked_title;

  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<FileFilter>&) override {
    asked_title = title;
    return answer;
  }
};

class CommandTableTest : public vellumo::testing::TempAppDataTest {
 protected:
  CommandAnswer invoke(std::string_view name,
                       const nlohmann::json& args = nlohmann::json::object()) {
    return table_.invoke(context_, name, args);
  }

  AsyncRuntime runtime_{1, 1};
  RuntimeState state_{RuntimeStateInit{}};
  HfDownloadState hf_download_;
  AppUpdateState app_update_;
  ScriptedDialog dialog_;
  CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const CommandTable table_ = build_command_table();
};

TEST_F(CommandTableTest, NamesMatchOnlyExactly) {
  for (const std::string name : {"Get_app_version", "get_app_version ", " get_app_version",
                                 "get_app_versio", "get_app_version_x", "", "a",
                                 "abcdefghijklmnopqrstuvwxyz_"}) {
    const auto answer = invoke(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

TEST_F(CommandTableTest, EveryCommandWithABodyIsRegistered) {
  for (const char* name :
       {"choose_llama_server", "get_app_version", "set_backend_config", "get_autoload_saved_model",
        "set_autoload_saved_model", "get_inference_logs", "clear_inference_logs", "get_token_usage",
        "get_language_policy", "set_language_policy", "get_vl_config", "save_vl_config"}) {
    const auto answer = invoke(name);
    EXPECT_NE(answer.has_value() ? std::string() : answer.error(),
              "Command " + std::string(name) + " not found");
  }
}

TEST_F(CommandTableTest, BodyAnswerKeepsItsKeyOrder) {
  const auto answer = invoke("get_app_version");

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"appVersion":")" + std::string(app_version()) + R"(","buildRevision":null})");
}

TEST_F(CommandTableTest, ArgumentRefusalOfTheBodyIsTheAnswer) {
  const auto answer = invoke("set_autoload_saved_model", {{"enabled", "yes"}});

  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(
      "invalid args `enabled` for command `set_autoload_saved_model`: "))
      << answer.error();
}

TEST_F(CommandTableTest, DialogOfTheContextAnswersChooseLlamaServer) {
  dialog_.answer = "/opt/llama/llama-server";

  const auto chosen = invoke("choose_llama_server");

  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, "/opt/llama/llama-server");
  EXPECT_EQ(dialog_.asked_title, "Choose llama-server.exe");
  EXPECT_EQ(state_.backend_config.get()->llama_server_path, "/opt/llama/llama-server");

  dialog_.answer.reset();
  const auto cancelled = invoke("choose_llama_server");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
}

}  // namespace
}  // namespace vellumo::core
