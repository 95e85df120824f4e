#pragma once
// Window commands run through the real command table on a started async run time, with a
// state of defaults, temporary data folders and a file dialog whose answer the test scripts
// (cancelled unless told).
#include <gtest/gtest.h>

#include <string_view>

#include "app/command_registry.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "support/scripted_file_dialog.h"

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
  core::AsyncRuntime runtime_{1, 1};

 protected:
  core::RuntimeState state_{vellumo::testing::with_request_queue(
      core::RuntimeStateInit{.engine_port = 11440, .blocking = runtime_.blocking_executor()})};
  vellumo::testing::ScriptedFileDialog dialog_;

 private:
  core::HfDownloadState hf_download_;
  core::AppUpdateState app_update_;
  core::CommandContext context_{state_, hf_download_, app_update_, runtime_, dialog_};
  const core::CommandTable table_ = app::build_command_table();
};

}  // namespace vellumo::engine
