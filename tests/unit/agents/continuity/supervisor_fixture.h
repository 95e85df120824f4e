#pragma once
// The continuity supervisor's surroundings for a test: a store on a fake clock inside a shared
// state with a loaded model, a Hermes home holding the Hermes stand-in, a workspace inside a git
// checkout, and the log lines the supervisor writes.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/continuity.h"
#include "agents/continuity/resume_attempt.h"
#include "base/log.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "support/file_text.h"
#include "support/process_exists.h"
#include "support/test_state.h"
#include "unit/agents/continuity/continuity_fixture.h"

namespace vellumo::agents::testing {

class SupervisorTest : public ContinuityTest {
 protected:
  void SetUp() override {
    ContinuityTest::SetUp();
    hermes_home_env_.emplace("HERMES_HOME", hermes_home().string().c_str());
    std::filesystem::create_directories(hermes_home() / "bin");
    std::filesystem::copy_file(VELLUMO_FAKE_HERMES, hermes_home() / "bin" / "hermes.exe");
    std::filesystem::create_directories(root() / "repo" / ".git");
    std::filesystem::create_directories(workspace());
    previous_sink_ = set_log_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
    state_ = std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(
        {.continuity_store = std::shared_ptr<ContinuityStore>(&store(), [](ContinuityStore*) {}),
         .blocking = runtime_.blocking_executor(),
         .executor = runtime_.executor()}));
    (void)state_->backend_config.write(
        [](core::BackendConfig& config) { config.model = "test-model"; });
    state_->model_loaded.store(1);
  }

  void TearDown() override {
    stop_supervisor();
    for (const auto& run : runs()) {
      if (run.contains("descendant_pid")) {
        vellumo::testing::end_process(run["descendant_pid"].get<std::uint32_t>());
      }
    }
    state_.reset();
    set_log_sink_for_testing(previous_sink_);
    hermes_home_env_.reset();
    ContinuityTest::TearDown();
  }

  std::filesystem::path hermes_home() const { return root() / "hermes"; }
  std::filesystem::path workspace() const { return root() / "repo" / "src"; }

  // What the stand-in does at its next runs (see fake_hermes/main.cpp).
  void script_hermes(const nlohmann::json& scenario) {
    vellumo::testing::write_text(hermes_home() / "fake-hermes-scenario.json", scenario.dump());
  }

  // One record per run of the stand-in, in order.
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> out;
    const auto text = vellumo::testing::read_text(hermes_home() / "fake-hermes-runs.jsonl");
    std::size_t start = 0;
    for (std::size_t end; text && (end = text->find('\n', start)) != std::string::npos;
         start = end + 1) {
      out.push_back(nlohmann::json::parse(text->substr(start, end - start)));
    }
    return out;
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  // A task handed off once by "w1" in `workspace_text`: ready at generation 1, opted in.
  Task handed_off(const std::string& workspace_text) {
    Task task = create_task(store(), CreateTask{.profile = "coder",
                                                .workspace = workspace_text,
                                                .objective = "Fix the parser",
                                                .auto_resume = true})
                    .value();
    task = claim_task(store(), task.task_id, {.worker_id = "w1"}).value();
    return handoff_task(store(), task.task_id, {.worker_id = "w1", .fence = task.fence}).value();
  }
  Task handed_off() { return handed_off(workspace().string()); }

  Task stored(const Task& task) { return get_task(store(), task.task_id).value(); }

  // Runs the supervisor on the async run time until the test ends.
  void start_supervisor(Timing timing) {
    boost::asio::co_spawn(
        runtime_.executor(), run_continuity_supervisor(state_, timing),
        boost::asio::bind_cancellation_slot(stop_signal_.slot(),
                                            [this](std::exception_ptr) { ended_.set_value(); }));
    runtime_.start();
    supervising_ = true;
  }

  // Ends the supervisor between two ticks (a resume under way finishes first).
  void stop_supervisor() {
    if (!supervising_) {
      return;
    }
    boost::asio::post(runtime_.executor(),
                      [this] { stop_signal_.emit(boost::asio::cancellation_type::terminal); });
    ended_.get_future().wait();
    supervising_ = false;
  }

  core::AsyncRuntime runtime_{1, 2};
  std::shared_ptr<core::RuntimeState> state_;

 private:
  boost::asio::cancellation_signal stop_signal_;  // emitted on the supervisor's executor only
  std::promise<void> ended_;
  bool supervising_ = false;
  std::optional<vellumo::testing::ScopedEnv> hermes_home_env_;
  LogSink previous_sink_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;  // guarded by lines_mutex_
};

// Timings of a quick test: ticks of 20 ms, exits seen within 5 ms.
inline Timing quick_timing() {
  Timing timing;
  timing.continuity_supervisor_tick = std::chrono::milliseconds(20);
  timing.hermes_exit_poll = std::chrono::milliseconds(5);
  return timing;
}

}  // namespace vellumo::agents::testing
