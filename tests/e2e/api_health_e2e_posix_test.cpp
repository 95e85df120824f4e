// The real application's local API, started offscreen with a fresh LOCALAPPDATA: /health
// reports the saved backend route and what the engine behind it answers, and a taken API port
// is reported once on standard error while the application keeps running.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "e2e/support/application_test.h"
#include "fakes/fake_engine.h"
#include "platform/process/process.h"

namespace vellumo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view bind_failure = "Cannot bind Vellumo API port";

using ApiHealthTest = ApplicationTest;

bool any_body(const nlohmann::json&) { return true; }

std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ApiHealthTest, FreshDataFolderReportsAnUnloadedBrambleDexBackend) {
  start_application();
  const auto health = wait_for_health(any_body);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->first, 503u);
  EXPECT_EQ(health->second.value("backend_status", ""), "unloaded");
  EXPECT_EQ(health->second.value("backend_mode", ""), "brambledex");
}

// What the engine behind a saved local route answers on /health, and what the API reports.
struct EngineCase {
  std::string name;
  nlohmann::ordered_json engine_health;
  unsigned api_status;
  std::string backend_status;
  std::string status;
};

class LocalRouteHealthTest : public ApiHealthTest,
                             public ::testing::WithParamInterface<EngineCase> {
 protected:
  // The application ends before the engine, so the engine's side of the connections does not
  // linger in TIME_WAIT on the fixed port.
  void TearDown() override {
    app_.reset();
    engine_.reset();
    ApiHealthTest::TearDown();
  }

  std::optional<FakeEngine> engine_;
};

TEST_P(LocalRouteHealthTest, ReportsWhatTheLocalEngineAnswers) {
  save_local_engine_route();
  ASSERT_NO_FATAL_FAILURE(wait_for_engine_port_free());
  start_application();
  const auto before = wait_for_health(any_body);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->second.value("backend_mode", ""), "local");
  EXPECT_EQ(before->second.value("backend", ""), "http://127.0.0.1:11436/v1");

  auto engine = FakeEngine::start({{"health", GetParam().engine_health}},
                                  {"--port", std::to_string(engine_port)});
  ASSERT_TRUE(engine) << engine.error();
  engine_.emplace(std::move(*engine));
  ASSERT_EQ(engine_->port(), engine_port);

  const auto& expected = GetParam();
  const auto health = wait_for_health([&](const nlohmann::json& body) {
    return body.value("backend_status", "") == expected.backend_status;
  });
  ASSERT_TRUE(health);
  EXPECT_EQ(health->first, expected.api_status);
  EXPECT_EQ(health->second.value("status", ""), expected.status);
  EXPECT_EQ(health->second.value("model", ""), "local-model");
  const auto requests = engine_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/health");
}

INSTANTIATE_TEST_SUITE_P(
    EngineAnswers, LocalRouteHealthTest,
    ::testing::Values(EngineCase{"Ready", "ok", 200, "ready", "ok"},
                      EngineCase{"Loading", "loading", 503, "loading", "loading"},
                      EngineCase{"NotFound", 404, 503, "unavailable", "unavailable"}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(ApiHealthTest, TakenApiPortIsReportedOnceAndTheApplicationKeepsRunning) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::address_v4::loopback(), api_port}, /*reuse_addr=*/true);

  start_application();
  const auto until = Clock::now() + start_deadline;
  while (occurrences(application_output(), bind_failure) == 0 && Clock::now() < until) {
    ASSERT_FALSE(app_->wait_for_exit(0s)) << "The application ended early";
    std::this_thread::sleep_for(poll_interval);
  }
  std::this_thread::sleep_for(1s);

  ASSERT_FALSE(app_->wait_for_exit(0s)) << "The application ended after the bind failure";
  EXPECT_EQ(occurrences(application_output(), bind_failure), 1u);

  app_->send_signal(SIGTERM);
  const auto ended = app_->wait_for_exit(exit_deadline);
  ASSERT_TRUE(ended) << "The application did not end after SIGTERM";
  EXPECT_EQ(ended->code, 0) << platform::describe_exit(*ended);
}

}  // namespace
}  // namespace vellumo::testing
