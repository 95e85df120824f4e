// Where the BrambleDex status probe reads the runner's log. The log is a named pipe here: opening
// it blocks until a writer comes, so a probe that opened it on the only io thread would stall
// every other task of the async run time, and one that opened it at all would not end by itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/routes/health_route.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/brambledex_probe.h"
#include "fakes/fake_brambledex_runner.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::engines {
namespace {

using vellumo::testing::FakeBrambleDexRunner;
using vellumo::testing::LiveRunnerProcess;

constexpr char kCredential[] = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr char kDefaultLabel[] = "Qwen4 35B A3B · 64K · Tesla P100 · authenticated local API";
// Generous: only for liveness, never for speed.
constexpr std::chrono::seconds kLiveness{20};

// Which runner the probe finds.
enum class Runner { none, live_without_credential, live_and_ready, live_in_another_mode };

struct Situation {
  const char* name;
  Runner runner;
  const char* phase;   // what the probe answers
  const char* detail;
};

class BrambleDexLogReadTest : public vellumo::testing::TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    std::filesystem::create_directories(log_path().parent_path());
    ASSERT_EQ(mkfifo(log_path().c_str(), 0600), 0);
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    state_ =
        std::make_unique<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    runtime_.start();
  }

  // A reader still waiting for the pipe (a failed test) is let through before the run time
  // stops: its thread is joined there.
  void TearDown() override {
    open_pipe_for_writing();
    live_.reset();
    state_.reset();
    runtime_.stop();
    if (writer_ >= 0) {
      close(writer_);
    }
    TempAppDataTest::TearDown();
  }

  std::filesystem::path log_path() const {
    return local_app_data() / "Vellumo" / "brambledex-managed.log";
  }

  // Lets every reader of the log through, now and later (a writer holds the pipe open; opened
  // for reading and writing, it does not wait for a reader itself). Nothing is written: the
  // pipe cannot be sought to its end, so it reads as no log.
  void open_pipe_for_writing() {
    if (writer_ < 0) {
      writer_ = open(log_path().c_str(), O_RDWR | O_CLOEXEC);
    }
  }

  void enter(const Situation& situation) {
    const bool another_mode = situation.runner == Runner::live_in_another_mode;
    const bool credential = situation.runner != Runner::live_without_credential;
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = another_mode ? core::BackendMode::local : core::BackendMode::brambledex,
        .base_url = std::string(core::kBrambleDexBaseUrl),
        .api_key = credential ? kCredential : "",
        .model = std::string(core::kBrambleDexModel)}));
    if (situation.runner != Runner::none) {
      live_.emplace(*state_);
    }
  }

  std::future<Result<BrambleDexRuntimeStatus>> start_probe(BrambleDexProbeUse use) {
    return boost::asio::co_spawn(
        runtime_.executor(),
        probe_brambledex_runtime(*state_, Timing{}.brambledex_status_probe, use),
        boost::asio::use_future);
  }

  // True when a task of the async run time still runs while the probe waits.
  bool io_thread_free() {
    auto task = boost::asio::co_spawn(
        runtime_.executor(), []() -> boost::asio::awaitable<void> { co_return; },
        boost::asio::use_future);
    return task.wait_for(kLiveness) == std::future_status::ready;
  }

  static void expect_answer(std::future<Result<BrambleDexRuntimeStatus>>& probe,
                            const Situation& situation) {
    ASSERT_EQ(probe.wait_for(kLiveness), std::future_status::ready);
    const auto status = probe.get();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->phase, situation.phase);
    EXPECT_EQ(status->detail, situation.detail);
  }

  FakeBrambleDexRunner runner_;
  core::AsyncRuntime runtime_{1, 1};  // one io thread: a blocked one stalls all the rest
  std::unique_ptr<core::RuntimeState> state_;
  std::optional<LiveRunnerProcess> live_;
  int writer_ = -1;
};

// Every situation where the full status depends on the log: the io thread goes on while the
// log is opened, and the probe ends once the log can be read.
TEST_F(BrambleDexLogReadTest, TheStatusReadsTheLogOnTheBlockingPool) {
  const Situation situations[] = {
      {"no runner", Runner::none, "stopped", "Click Load model to start BrambleDex."},
      {"live runner without credential", Runner::live_without_credential, "loading",
       "Preparing verified runtime"},
      {"ready runner", Runner::live_and_ready, "ready", kDefaultLabel},
  };
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.name);
    enter(situation);
    auto probe = start_probe(BrambleDexProbeUse::status);

    EXPECT_TRUE(io_thread_free());
    EXPECT_EQ(probe.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    open_pipe_for_writing();
    expect_answer(probe, situation);
    close(std::exchange(writer_, -1));
    live_.reset();
  }
}

// Where /health's readiness does not depend on the log, the log is not opened at all.
TEST_F(BrambleDexLogReadTest, ReadinessOpensNoLogUnlessALiveRunnerDidNotVerify) {
  const Situation situations[] = {
      {"no runner", Runner::none, "stopped", "Click Load model to start BrambleDex."},
      {"another backend", Runner::live_in_another_mode, "stopped",
       "Click Load model to start BrambleDex."},
      {"ready runner", Runner::live_and_ready, "ready", kDefaultLabel},
  };
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.name);
    enter(situation);
    auto probe = start_probe(BrambleDexProbeUse::readiness);
    expect_answer(probe, situation);
    live_.reset();
  }
}

TEST_F(BrambleDexLogReadTest, ReadinessOfALiveUnverifiedRunnerFollowsTheLog) {
  const Situation situation{"live runner without credential", Runner::live_without_credential,
                            "loading", "Preparing verified runtime"};
  enter(situation);
  auto probe = start_probe(BrambleDexProbeUse::readiness);

  EXPECT_TRUE(io_thread_free());
  open_pipe_for_writing();
  expect_answer(probe, situation);
}

TEST_F(BrambleDexLogReadTest, HealthWithoutARunnerOpensNoLog) {
  enter({"no runner", Runner::none, "", ""});

  auto health = boost::asio::co_spawn(
      runtime_.executor(),
      api::health_handler(*state_, Timing{}.health_probe, Timing{}.brambledex_status_probe),
      boost::asio::use_future);

  ASSERT_EQ(health.wait_for(kLiveness), std::future_status::ready);
  const auto answer = std::get<api::CompleteResponse>(health.get());
  EXPECT_EQ(answer.status, http::status::service_unavailable);
  EXPECT_EQ(nlohmann::json::parse(answer.body).value("backend_status", ""), "unloaded");
}

}  // namespace
}  // namespace vellumo::engines
