#pragma once
// Window commands run through the real command table on a started async run time, with a
// state of defaults and temporary data folders.
#include <gtest/gtest.h>

#include <string_view>

#include "core/command_table.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {

class CommandFixture : public testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    runtime_.start();
  }

  core::CommandAnswer invoke(std::string_view name, const nlohmann::json& args) {
    return table_.invoke(context_, name, args);
  }

 private:
  class NoDialog final : public core::FileDialog {
   public:
    std::optional<std::filesystem::path> pick_file(const std::string&,
                                                   const std::vector<core::FileFilter>&) override {
      return std::nullopt;
    }
  };

  core::AsyncRuntime runtime_{1, 1};

 protected:
  core::RuntimeState state_{
      core::RuntimeStateInit{.engine_port = 11440, .blocking = runtime_.blocking_executor()}};

 private:
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  NoDialog dialog_;
  core::CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const core::CommandTable table_ = core::build_command_table();
};

}  // namespace vellumo::engine
