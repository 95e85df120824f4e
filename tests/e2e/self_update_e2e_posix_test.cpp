// The self-update end to end, without the window: the real application started with the test
// hooks pointing at the HTTPS update server double prefetches the release's installer in its
// background check, and vellumo-cmd, with the same hooks, runs the update commands as the page
// would: the first status, a manual check, and the install, which starts the stand-in
// installer with the passive switches and ends the program with exit code 0.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/fake_update_server.h"
#include "fakes/update_fixtures.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace vellumo {
namespace {

using testing::read_text;
using testing::update_fixture;

// Generous: only for liveness, never a measure of speed. The first check comes 15 s after
// start-up.
constexpr auto kPrefetchDeadline = std::chrono::seconds(120);
constexpr auto kCommandDeadline = std::chrono::seconds(60);

class SelfUpdateEndToEndTest : public testing::ApplicationTest {
 protected:
  void SetUp() override {
    ApplicationTest::SetUp();
    installer_ = update_fixture("installer.bin");
    testing::serve_release(server_);
  }

  // The test hooks and the installer's record, for the application and for vellumo-cmd.
  std::map<std::string, std::optional<std::string>> hooks() const {
    return {{"VELLUMO_TEST_UPDATE_ENDPOINT", server_.manifest_url()},
            {"VELLUMO_TEST_UPDATE_PUBKEY", update_fixture("release.pub.b64")},
            {"VELLUMO_TEST_UPDATE_CA_FILE", server_.ca_file().string()},
            {"VELLUMO_DISABLE_UPDATE_CHECK", std::nullopt},
            {"VELLUMO_UPDATE_CHECK_INTERVAL_SECS", std::nullopt},
            {"FAKE_INSTALLER_RECORD", record_file().string()}};
  }

  std::filesystem::path record_file() const { return root() / "installer-runs.jsonl"; }
  std::filesystem::path cache_file() const {
    return local_app_data() / "Vellumo" / "updates" / "cache" / "Vellumo-0.7.35.update";
  }
  std::size_t downloads() const { return server_.requests_to(testing::kReleaseInstallerPath); }

  // vellumo-cmd NAME {} with the hooks: its exit code and standard output.
  std::pair<int, std::string> command(const std::string& name) const {
    auto output = platform::run_hidden_command(
        {.program = VELLUMO_CMD, .args = {name, "{}"}, .env = hooks()}, kCommandDeadline);
    EXPECT_TRUE(output) << output.error().text;
    if (!output) return {-1, ""};
    EXPECT_FALSE(output->timed_out);
    EXPECT_EQ(output->stderr_bytes, "") << name;
    return {output->status.code, output->stdout_bytes};
  }

  nlohmann::json status_of(const std::string& name) const {
    const auto [code, out] = command(name);
    EXPECT_EQ(code, 0) << name << ": " << out;
    return nlohmann::json::parse(out, nullptr, false);
  }

  testing::FakeUpdateServer server_;
  std::string installer_;
};

TEST_F(SelfUpdateEndToEndTest, FromTheFirstStatusToTheStartedInstaller) {
  EXPECT_EQ(command("get_windows_update_status").second,
            "{\"status\":\"idle\",\"currentVersion\":\"0.7.34\",\"manual\":false}\n");

  const nlohmann::json available = status_of("check_windows_update");
  EXPECT_EQ(available["status"], "available");
  EXPECT_EQ(available["manual"], true);
  EXPECT_EQ(available["version"], "0.7.35");
  EXPECT_EQ(downloads(), 0u);

  app_.emplace(root() / "vellumo-output.txt", hooks());
  ASSERT_TRUE(
      testing::eventually([&] { return read_text(cache_file()) == installer_; }, kPrefetchDeadline))
      << "no prefetched installer; the application wrote:\n"
      << application_output();
  EXPECT_EQ(downloads(), 1u);
  app_->send_signal(SIGTERM);
  const auto ended = app_->wait_for_exit(testing::exit_deadline);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);

  const nlohmann::json ready = status_of("check_windows_update");
  EXPECT_EQ(ready["status"], "ready");
  EXPECT_EQ(ready["manual"], true);
  EXPECT_EQ(ready["percent"], 100);
  EXPECT_EQ(ready["downloaded"], installer_.size());
  EXPECT_EQ(ready["contentLength"], installer_.size());

  const auto [code, out] = command("install_windows_update");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "");  // the program ended with the installer's start, before an answer
  const auto runs = testing::installer_runs(record_file());
  ASSERT_EQ(runs.size(), 1u) << "the installer did not run";
  EXPECT_EQ(runs[0]["args"], nlohmann::json::array({"/P", "/UPDATE"}));
  EXPECT_EQ(std::filesystem::path(runs[0]["program"].get<std::string>()).parent_path(),
            local_app_data() / "Vellumo" / "updates" / "install");
  EXPECT_EQ(downloads(), 1u);
}

}  // namespace
}  // namespace vellumo
