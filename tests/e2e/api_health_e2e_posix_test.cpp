// The real application's local API, started offscreen with a fresh LOCALAPPDATA: /health
// reports the saved backend route and what the engine behind it answers, and a taken API port
// is reported once on standard error while the application keeps running.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "fakes/fake_engine.h"
#include "fakes/loopback_client.h"
#include "platform/process.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The application's fixed ports; the suite holds the fixed-port lock.
constexpr std::uint16_t api_port = 11435;
constexpr std::uint16_t engine_port = 11436;

// Generous bounds for liveness only: the browser engine's first start can be slow.
constexpr auto start_deadline = 120s;
constexpr auto exit_deadline = 60s;
constexpr auto poll_interval = 200ms;

constexpr std::string_view bind_failure = "Cannot bind Vellumo API port";

// The application as a child process in a process group of its own, its standard error in a
// file. However a test ends, the destructor ends the whole group and reaps it.
class RunningVellumo {
 public:
  explicit RunningVellumo(const std::filesystem::path& stderr_file) {
    platform::ProcessSpec spec{.program = VELLUMO_BINARY};
    spec.env = {{"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"QT_QPA_PLATFORM", std::nullopt}};
    spec.stderr_mode = platform::StreamMode::file;
    spec.stderr_file = stderr_file;
    auto child = platform::spawn_process(spec);
    if (!child) throw std::runtime_error("Cannot start vellumo: " + child.error());
    child_ = std::move(*child);
  }

  ~RunningVellumo() {
    (void)child_->kill_tree();
    if (!exit_status_) (void)child_->wait();
  }

  RunningVellumo(const RunningVellumo&) = delete;
  RunningVellumo& operator=(const RunningVellumo&) = delete;

  void send_signal(int signal_number) { ::kill(static_cast<pid_t>(child_->pid()), signal_number); }

  // The exit status once the application has ended within `deadline`; none while it runs.
  std::optional<platform::ExitStatus> wait_for_exit(Clock::duration deadline) {
    const auto until = Clock::now() + deadline;
    while (!exit_status_) {
      auto status = child_->try_wait();
      if (!status) throw std::runtime_error(status.error());
      exit_status_ = *status;
      if (exit_status_ || Clock::now() >= until) break;
      std::this_thread::sleep_for(poll_interval);
    }
    return exit_status_;
  }

 private:
  std::unique_ptr<platform::Child> child_;
  std::optional<platform::ExitStatus> exit_status_;
};

// One answer of GET /health, none when the API does not answer (yet).
std::optional<HttpAnswer> try_health() {
  try {
    return http_exchange(api_port, HttpCall{});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class ApiHealthTest : public TempAppDataTest {
 protected:
  void TearDown() override {
    app_.reset();
    if (HasFailure()) std::cerr << "Application stderr:\n" << application_stderr() << "\n";
    TempAppDataTest::TearDown();
  }

  void start_application() { app_.emplace(root() / "vellumo-stderr.txt"); }

  std::string application_stderr() const {
    return read_text(root() / "vellumo-stderr.txt").value_or("");
  }

  // The parsed /health body with its status, polled until `accept` holds for it; fails the
  // test when that does not happen in time or the application ends.
  std::optional<std::pair<unsigned, nlohmann::json>> wait_for_health(
      const std::function<bool(const nlohmann::json&)>& accept) {
    const auto until = Clock::now() + start_deadline;
    while (Clock::now() < until) {
      if (auto answer = try_health()) {
        auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (accept(body)) return std::pair{answer->status, std::move(body)};
      }
      if (auto ended = app_->wait_for_exit(0s)) {
        ADD_FAILURE() << "The application ended early: " << platform::describe_exit(*ended);
        return std::nullopt;
      }
      std::this_thread::sleep_for(poll_interval);
    }
    ADD_FAILURE() << "/health did not give the expected answer within the deadline";
    return std::nullopt;
  }

  std::optional<RunningVellumo> app_;
};

bool any_body(const nlohmann::json&) { return true; }

// Whether a listener can take `port` the way the application picks its engine port: without
// SO_REUSEADDR, so a connection of an earlier test still in TIME_WAIT on it makes it busy.
bool port_bindable_without_reuse(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io);
  boost::system::error_code error;
  listener.open(boost::asio::ip::tcp::v4(), error);
  if (!error) listener.bind({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// Waits until the engine port is free again, so the application picks it at start-up.
void wait_for_engine_port_free() {
  const auto until = Clock::now() + start_deadline;
  while (!port_bindable_without_reuse(engine_port) && Clock::now() < until) {
    std::this_thread::sleep_for(poll_interval);
  }
  ASSERT_TRUE(port_bindable_without_reuse(engine_port)) << "engine port stays busy";
}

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
  write_text(local_app_data() / "Vellumo" / "backend-route.json",
             R"({"mode":"local","baseUrl":"http://127.0.0.1:11436/v1","model":"local-model",)"
             R"("runtimeSelectionVersion":1})");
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
  while (occurrences(application_stderr(), bind_failure) == 0 && Clock::now() < until) {
    ASSERT_FALSE(app_->wait_for_exit(0s)) << "The application ended early";
    std::this_thread::sleep_for(poll_interval);
  }
  std::this_thread::sleep_for(1s);

  ASSERT_FALSE(app_->wait_for_exit(0s)) << "The application ended after the bind failure";
  EXPECT_EQ(occurrences(application_stderr(), bind_failure), 1u);

  app_->send_signal(SIGTERM);
  const auto ended = app_->wait_for_exit(exit_deadline);
  ASSERT_TRUE(ended) << "The application did not end after SIGTERM";
  EXPECT_EQ(ended->code, 0) << platform::describe_exit(*ended);
}

}  // namespace
}  // namespace vellumo::testing
