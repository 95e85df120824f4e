// The update commands through the application's command table, with the settings the test
// hooks give (the double's endpoint, the release key, the run's certificate authority), and
// the background checks as the setup hook starts them: the road from start-up to the started
// installer, without the window.
#include "update/update_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/background_update_check.h"
#include "app/command_registry.h"
#include "core/commands/command_context.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/scripted_file_dialog.h"
#include "unit/update/update_fixture.h"

namespace vellumo::update {
namespace {

using namespace std::chrono_literals;

// The install and check commands take no settings from a test, so the double is reached through
// environment variables and the results are read from the recorded events.
class UpdateCommandsTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    const std::string endpoint = server_.manifest_url();
    const std::string pubkey = testing::update_fixture("release.pub.b64");
    const std::string ca_file = server_.ca_file().string();
    const std::string record = (root() / "installer-runs.jsonl").string();
    // env_ owns these because the commands read their settings later, in the test body; a local
    // ScopedEnv would be gone by the end of each pass.
    for (const auto& [name, value] : {std::pair{"VELLUMO_TEST_UPDATE_ENDPOINT", endpoint},
                                      std::pair{"VELLUMO_TEST_UPDATE_PUBKEY", pubkey},
                                      std::pair{"VELLUMO_TEST_UPDATE_CA_FILE", ca_file},
                                      std::pair{"FAKE_INSTALLER_RECORD", record}}) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, value.c_str()));
    }
    // Null and not an empty string: an empty value still disables the background checks, as the
    // last test shows.
    env_.push_back(std::make_unique<testing::ScopedEnv>("VELLUMO_DISABLE_UPDATE_CHECK", nullptr));
    env_.push_back(
        std::make_unique<testing::ScopedEnv>("VELLUMO_UPDATE_CHECK_INTERVAL_SECS", nullptr));
    // Takes the place of ending the process, so the test survives a successful install and can
    // count the exits.
    ASSERT_TRUE(update_.exit_application.set([this] {
      ++exits_;
      return true;
    }));
  }

  core::CommandAnswer invoke(const char* name) {
    return table_.invoke(context_, name, nlohmann::json::object());
  }

  // Counts requests for the installer alone; fetching the manifest does not raise it.
  std::size_t downloads() const { return server_.requests_to(std::string(kInstallerPath)); }

  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  std::atomic<int> exits_{0};
  core::HfDownloadState hf_download_;
  vellumo::testing::ScriptedFileDialog dialog_;
  // Built from references to the members above it, so hf_download_ and dialog_ must stay declared
  // before it.
  core::CommandContext context_{state_, hf_download_, update_, runtime_, dialog_};
  const core::CommandTable table_ = app::build_command_table();
};

// The whole text is compared, so the key order counts and members without a value, such as version
// or percent, must be left out, not written as null.
TEST_F(UpdateCommandsTest, TheStatusBeforeAnyCheckIsIdle) {
  const auto answer = invoke("get_windows_update_status");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"status":"idle","currentVersion":"0.7.34","manual":false})");
}

TEST_F(UpdateCommandsTest, FromStartUpToTheStartedInstaller) {
  serve_installer();
  ASSERT_EQ(invoke("get_windows_update_status")->dump(),
            R"({"status":"idle","currentVersion":"0.7.34","manual":false})");
  Timing timing;
  // Shortens only the wait before the first check; the other timings keep their defaults.
  timing.update_first_check = 100ms;
  ASSERT_TRUE(app::start_background_update_check(app_, app_update_, runtime_.executor(), timing));

  // The checks run on the run time's own threads, so the test polls. Nothing may be published yet
  // at the first look, hence the empty test before back().
  ASSERT_TRUE(testing::eventually([&] {
    const auto words = status_words();
    return !words.empty() && words.back() == "ready";
  }));
  const auto published = statuses();
  const std::string size = std::to_string(installer_.size());
  // Checking, available, downloading at 0, at least one further status and ready make five. The
  // number of progress statuses is not fixed, so only the first three and the last are compared.
  ASSERT_GE(published.size(), 5u);
  EXPECT_EQ(published[0]["status"], "checking");
  EXPECT_EQ(published[1]["status"], "available");
  EXPECT_EQ(published[2]["status"], "downloading");
  EXPECT_EQ(published[2]["percent"], 0);
  EXPECT_EQ(published[2]["downloaded"], 0);
  EXPECT_EQ(published.back().dump(),
            R"({"status":"ready","currentVersion":"0.7.34","manual":false,"version":"0.7.35",)"
            R"("notes":"Fixes","pubDate":"2026-12-01T00:00:00Z","downloaded":)" +
                size + R"(,"contentLength":)" + size + R"(,"percent":100})");
  EXPECT_EQ(testing::read_text(local_app_data() / "Vellumo" / "updates" / "cache" /
                               "Vellumo-0.7.35.update"),
            installer_);
  EXPECT_EQ(invoke("get_windows_update_status")->dump(), published.back().dump());

  // A manual check after the prefetch answers ready from the cached installer: manual turns true,
  // but the download count stays at 1.
  const auto checked = invoke("check_windows_update");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["status"], "ready");
  EXPECT_EQ((*checked)["manual"], true);
  EXPECT_EQ(downloads(), 1u);

  // Taken just before the install, so equality afterwards proves that neither the manifest nor the
  // installer was asked for again.
  const std::size_t requests = server_.request_count();
  const auto installed = invoke("install_windows_update");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["status"], "installing");
  EXPECT_EQ(statuses().back()["status"], "installing");
  EXPECT_EQ(server_.request_count(), requests);
  EXPECT_EQ(exits_.load(), 1);
  const auto runs = testing::installer_runs(root() / "installer-runs.jsonl");
  ASSERT_EQ(runs.size(), 1u) << "the installer did not run";
  EXPECT_EQ(runs[0]["args"], nlohmann::json::array({"/P", "/UPDATE"}));
}

TEST_F(UpdateCommandsTest, AManualCheckFailureIsInsideTheStatus) {
  // The command itself succeeds; the server's 500 appears only as the error member of the status
  // it answers.
  server_.set_manifest("{}", 500);
  const auto answer = invoke("check_windows_update");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"status":"error","currentVersion":"0.7.34","manual":true,"error":"Cannot check )"
            R"(for updates: The update server answered with status 500 Internal Server Error"})");
}

TEST_F(UpdateCommandsTest, AnInstallRefusalIsTheCommandsError) {
  // The offered version equals the running 0.7.34, so there is nothing to install. Unlike a failed
  // check, this fails the command, and no status is published.
  server_.set_manifest(manifest("0.7.34", kInstallerPath, "installer-0.7.35"));
  const auto answer = invoke("install_windows_update");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Vellumo is already up to date.");
  EXPECT_TRUE(statuses().empty());
}

TEST_F(UpdateCommandsTest, TheDisableVariableStopsTheBackgroundChecksWhateverItsValue) {
  for (const char* value : {"0", "", "1"}) {
    // Replaces the null that SetUp gave, for one pass of the loop. Even "0" and the empty text
    // must stop the checks, so being set is what counts.
    testing::ScopedEnv disable("VELLUMO_DISABLE_UPDATE_CHECK", value);
    EXPECT_FALSE(app::start_background_update_check(app_, app_update_, runtime_.executor()))
        << '"' << value << '"';
  }
}

}  // namespace
}  // namespace vellumo::update
