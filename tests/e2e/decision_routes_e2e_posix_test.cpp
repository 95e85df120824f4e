// The real application's decision routes on 127.0.0.1:11435, with the stand-in provider named
// as the "python" asset: health starts nothing, the first question starts the managed provider
// with the provider's command line, later ones are answered and routed; with the engine off
// both routes say so; unmanaged, the question goes keyless to 127.0.0.1:18471 without a probe.
#include <gtest/gtest.h>

#include <string>

#include "e2e/support/application_test.h"
#include "fakes/fake_decision_assets.h"
#include "fakes/loopback_client.h"
#include "platform/process/process.h"
#include "support/eventually.h"

namespace vellumo::testing {
namespace {

using nlohmann::json;

const char* const kQuestion = R"({"state":"The sky is blue.","questions":{"q":{"type":"choice",)"
                              R"("criteria":{"blue":"blue","red":"red","none":"none"}}}})";

class DecisionRoutesE2eTest : public ApplicationTest {
 protected:
  // The assets live under root(), so the base fixture is set up first.
  void SetUp() override {
    ApplicationTest::SetUp();
    assets_.emplace(root() / "assets");
  }
  // The reverse of SetUp: the base fixture is torn down while the assets still exist.
  void TearDown() override {
    ApplicationTest::TearDown();
    assets_.reset();
  }

  HttpAnswer health() { return http_exchange(api_port, {.target = "/v1/vellumo/decision/health"}); }
  HttpAnswer ask() {
    return http_exchange(api_port, {.method = "POST",
                                    .target = "/v1/systemone",
                                    .body = kQuestion,
                                    .headers = {{"Content-Type", "application/json"}}});
  }
  // "none" stands for an answer without an "error" member and also for a body that is not JSON, as
  // parsing does not throw here; the tests therefore check the status separately.
  static std::string code(const HttpAnswer& answer) {
    const auto body = json::parse(answer.body, nullptr, false);
    return body.contains("error") ? body["error"].value("code", "") : "none";
  }
  void start() {
    start_application();
    ASSERT_TRUE(wait_for_health([](const json&) { return true; }));
  }

  std::optional<FakeDecisionAssets> assets_;
};

TEST_F(DecisionRoutesE2eTest, TheFirstQuestionStartsTheProviderAndLaterOnesAreRouted) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto idle = health();
  EXPECT_EQ(idle.status, 200u);
  EXPECT_EQ(json::parse(idle.body).value("status", ""), "idle");
  EXPECT_EQ(json::parse(idle.body).value("reason", ""), "DECISION_IDLE");
  EXPECT_TRUE(assets_->launches().empty());

  const auto starting = ask();
  EXPECT_EQ(starting.status, 503u);
  EXPECT_EQ(code(starting), "DECISION_STARTING");
  // The 503 can arrive before the launch is on record, so the test waits for the record before
  // reading it.
  ASSERT_TRUE(eventually([&] { return !assets_->launches().empty(); }));
  const auto launch = assets_->launches().front();
  const auto& argv = launch["argv"];
  // Checked fatally before argv[9] is read, since indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(argv.size(), 12u);
  // argv[9], the value after "--port", is compared with itself, so any port is accepted while
  // every other argument is pinned.
  EXPECT_EQ(argv, json({"-u", assets_->script().string(), "--source", assets_->source().string(),
                        "--model", assets_->model().string(), "--serve", "--parent-stdin", "--port",
                        argv[9], "--idle-exit-seconds", "0"}));
  EXPECT_EQ(launch["key"].get<std::string>().size(), 64u);

  // Asks again until the provider is up; answers other than 200 are expected in between.
  ASSERT_TRUE(eventually([&] { return ask().status == 200u; }));
  EXPECT_EQ(json::parse(ask().body)["vellumo_decision"]["route"], "system1_advisory");
  assets_->set_scenario({{"confidence", 0.79}});
  EXPECT_EQ(json::parse(ask().body)["vellumo_decision"]["route"], "system2_review");
}

TEST_F(DecisionRoutesE2eTest, WithTheEngineOffBothRoutesSaySo) {
  // Set before start() so that the application is launched with it, and kept for the whole test.
  const ScopedEnv off("VELLUMO_DECISION_ENABLED", "0");
  ASSERT_NO_FATAL_FAILURE(start());
  const auto disabled = health();
  EXPECT_EQ(disabled.status, 200u);
  EXPECT_EQ(disabled.body, R"({"mode":"advisory","profile":"balanced","status":"disabled"})");
  const auto refused = ask();
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(code(refused), "DECISION_DISABLED");
}

TEST_F(DecisionRoutesE2eTest, UnmanagedTheQuestionGoesKeylessToTheUsersProviderWithoutAProbe) {
  const ScopedEnv unmanaged("VELLUMO_DECISION_AUTOSTART", "0");
  // Here the test runs the provider itself, on the fixed port where the application looks for an
  // unmanaged one.
  platform::ProcessSpec spec{.program = kFakeDecisionProvider,
                             .args = {"--port", "18471", "--idle-exit-seconds", "0"}};
  // Piped so that the test holds the other end, which it closes before waiting for the provider to
  // end.
  spec.stdin_mode = platform::StreamMode::pipe;
  auto provider = platform::spawn_process(spec);
  ASSERT_TRUE(provider) << provider.error();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(eventually([&] { return ask().status == 200u; }));
  for (const auto& line : assets_->records()) {
    EXPECT_NE(line.value("request", ""), "GET /health");
    // Records without a "key" are passed over; where there is one, null means the request carried
    // no key.
    if (line.contains("key")) {
      EXPECT_TRUE(line["key"].is_null());
    }
  }
  (*provider)->close_stdin();
  EXPECT_TRUE((*provider)->wait());
}

}  // namespace
}  // namespace vellumo::testing
