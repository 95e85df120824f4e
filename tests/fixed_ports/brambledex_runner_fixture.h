#pragma once
// A state for the BrambleDex runner's start and stop with the runner double as the runner
// program: a temporary LOCALAPPDATA whose engine-install.json names the double and a resource
// folder holding the runner script, the double's scenario and record files, and a recording
// event sink. The runner is stopped at the end of each test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "engines/owned_engine_stop.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/recording_event_sink.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"

namespace vellumo::testing {

// The lines of a JSON-lines text that another process or thread may be appending to: a last
// line without its line feed is still being written and left out.
inline std::vector<nlohmann::json> complete_json_lines(const std::string& text) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

// The "fields" of every record named `event` in a diagnostics.jsonl text.
inline std::vector<nlohmann::json> diagnostic_fields(const std::string& text,
                                                     const std::string& event) {
  std::vector<nlohmann::json> fields;
  for (const auto& record : complete_json_lines(text)) {
    if (record.at("event") == event) fields.push_back(record.at("fields"));
  }
  return fields;
}

class BrambleDexRunnerTest : public TempAppDataTest {
 protected:
  void SetUp() override {
    TempAppDataTest::SetUp();
    const auto data = local_app_data() / "Vellumo";
    script_ = root() / "resources" / "brambledex" / "scripts" / "run-brambledex-desktop.py";
    write_text(script_, "# the runner\n");
    write_text(data / "engine-install.json",
               nlohmann::json{{"runnerInterpreter", VELLUMO_FAKE_BRAMBLEDEX_RUNNER},
                              {"resourceDir", (root() / "resources").string()}}
                   .dump());
    set_env("FAKE_BRAMBLEDEX_SCENARIO", scenario_path().string().c_str());
    set_env("FAKE_BRAMBLEDEX_RECORD", record_path().string().c_str());
    core::RuntimeStateInit init;
    init.http = HttpClient::create(runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    init.executor = runtime_.executor();
    state_ = std::make_unique<core::RuntimeState>(with_request_queue(std::move(init)));
    ASSERT_TRUE(state_->app_handle.set(events_));
    set_mode("brambledex");
    timing_.brambledex_ready_poll = std::chrono::milliseconds(50);
    timing_.brambledex_stop_grace = std::chrono::milliseconds(500);
    runtime_.start();
  }

  void TearDown() override {
    (void)engines::stop_runtime_process(*state_, timing_);
    // The stop has cancelled every start; a test that failed early may have left one running.
    for (const auto& wait : task_waits_) wait();
    state_.reset();
    runtime_.stop();
    set_env("FAKE_BRAMBLEDEX_SCENARIO", nullptr);
    set_env("FAKE_BRAMBLEDEX_RECORD", nullptr);
    TempAppDataTest::TearDown();
  }

  // Runs `task` on the run time. TearDown waits for it, so that no task outlives the state.
  template <class T>
  std::shared_future<T> spawn_task(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future)
                    .share();
    task_waits_.push_back([done] { done.wait(); });
    return done;
  }

  void set_mode(std::string_view mode) {
    ASSERT_TRUE(state_->backend_config.set(
        core::BackendConfig{.mode = core::ConfiguredMode::from_text(mode),
                            .base_url = std::string(core::kBrambleDexBaseUrl),
                            .model = std::string(core::kBrambleDexModel)}));
  }

  // The double's behaviour for the runners started after this call.
  void set_scenario(const nlohmann::json& scenario) {
    write_text(scenario_path(), scenario.dump());
  }

  std::filesystem::path scenario_path() const { return root() / "scenario.json"; }
  std::filesystem::path record_path() const { return root() / "record.jsonl"; }

  // The double's start record, none before a runner started.
  std::optional<nlohmann::json> runner_record() const {
    const auto records = complete_json_lines(read_text(record_path()).value_or(""));
    if (records.empty()) return std::nullopt;
    return records.front();
  }

  std::vector<nlohmann::json> diagnostics(const std::string& event) const {
    return diagnostic_fields(
        read_text(local_app_data() / "Vellumo" / "diagnostics.jsonl").value_or(""), event);
  }

  // The percents of the "runtime-progress" events, in order, with their stages.
  std::vector<std::pair<std::string, int>> progress() {
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& event : events_->events()) {
      if (event.name == "runtime-progress") {
        seen.emplace_back(event.payload["stage"], event.payload["percent"]);
      }
    }
    return seen;
  }

  // Sends a chat straight to the launched runner with its desktop credential, and returns once
  // the runner has recorded it; the answer comes with the chat's end.
  std::future<Result<HttpResponse>> chat_with_runner() {
    HttpRequest chat{.method = "POST",
                     .url = std::string(core::kBrambleDexBaseUrl) + "/chat/completions",
                     .headers = {{"Content-Type", "application/json"}},
                     .body = "{}"};
    chat.bearer_token = state_->backend_config.get()->api_key;
    auto chatting = boost::asio::co_spawn(runtime_.executor(), state_->http->request(chat),
                                          boost::asio::use_future);
    EXPECT_TRUE(vellumo::testing::eventually([&] {
      return read_text(record_path()).value_or("").find("POST /v1/chat") != std::string::npos;
    }));
    return chatting;
  }

  bool runner_held() {
    return state_->runtime_child
        .with([](const std::optional<core::ChildProcessSlot>& slot) { return slot.has_value(); })
        .value();
  }

  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  core::AsyncRuntime runtime_{2, 2};
  std::unique_ptr<core::RuntimeState> state_;
  Timing timing_;
  std::filesystem::path script_;

 private:
  std::vector<std::function<void()>> task_waits_;
};

}  // namespace vellumo::testing
