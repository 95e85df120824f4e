// The continuity supervisor in the real application: with the test engine restored at start-up,
// the switch file on and Hermes's stand-in in HERMES_HOME, a handed-off task is continued by one
// Hermes run that hands it on to the next generation.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/support/application_test.h"
#include "fakes/loopback_client.h"
#include "support/eventually.h"
#include "support/file_text.h"

namespace vellumo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ContinuitySupervisorE2eTest : public ApplicationTest {
 protected:
  // The restored engine leads a process group of its own, which ending the application's group
  // would miss: the application is asked to quit, which stops it.
  void TearDown() override {
    if (app_) {
      app_->send_signal(SIGTERM);
      EXPECT_TRUE(app_->wait_for_exit(exit_deadline))
          << "The application did not end after SIGTERM";
    }
    ApplicationTest::TearDown();
  }

  json call(const std::string& target, const json& body) {
    const HttpAnswer answer =
        http_exchange(api_port, {.method = "POST",
                                 .target = "/v1/vellumo/continuity/" + target,
                                 .body = body.dump(),
                                 .headers = {{"Content-Type", "application/json"}}});
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  json task(const std::string& id) {
    return json::parse(
        http_exchange(api_port, {.target = "/v1/vellumo/continuity/tasks/" + id}).body, nullptr,
        false);
  }
};

TEST_F(ContinuitySupervisorE2eTest, AHandedOffTaskIsContinuedByOneHermesRun) {
  wait_for_engine_port_free();
  save_backend_route("local", "http://127.0.0.1:11436/v1");
  const fs::path model = root() / "models" / "tiny.gguf";
  write_text(model, std::string("GGUF") + std::string(4092, '\0'));
  save_last_model(model);
  const fs::path hermes_home = root() / "hermes";
  fs::create_directories(hermes_home / "bin");
  fs::copy_file(VELLUMO_FAKE_HERMES, hermes_home / "bin" / "hermes.exe");
  write_text(hermes_home / "fake-hermes-scenario.json", R"({"scenario":"handoff"})");
  write_text(local_app_data() / "Vellumo" / "agent-continuity" / "supervisor.json",
             R"({"enabled":true})");
  const fs::path workspace = root() / "repo";
  fs::create_directories(workspace / ".git");
  start_application(
      {{"HERMES_HOME", hermes_home.string()}, {"VELLUMO_LLAMA_SERVER", VELLUMO_FAKE_ENGINE}});
  ASSERT_TRUE(wait_for_health([](const json&) { return true; }));

  const json created = call("tasks", {{"profile", "p"},
                                      {"workspace", workspace.string()},
                                      {"objective", "o"},
                                      {"auto_resume", true}});
  const std::string id = created.value("task_id", "");
  const json claimed = call("tasks/" + id + "/claim", {{"worker_id", "w"}});
  call("tasks/" + id + "/handoff", {{"worker_id", "w"}, {"fence", claimed["fence"]}});

  // Liveness only: the restore starts 6 s after the application, the first tick 10 s after it.
  ASSERT_TRUE(eventually(
      [&] {
        if (task(id).value("generation", 0) == 2) return true;
        std::this_thread::sleep_for(poll_interval);
        return false;
      },
      std::chrono::seconds{120}))
      << task(id).dump();
  const json after = task(id);
  EXPECT_EQ(after["status"], "ready");
  EXPECT_EQ(after["resume_attempts"], 1);
  const auto runs = read_text(hermes_home / "fake-hermes-runs.jsonl").value_or("");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
}

}  // namespace
}  // namespace vellumo::testing
