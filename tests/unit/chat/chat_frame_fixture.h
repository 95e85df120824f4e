#pragma once
// The chat request frame over real loopback HTTP: the inference routes served by
// start_local_api on an ephemeral port, with the test engine as the managed "local" engine
// (its port is the state's engine port), a client per call and the inference log; the state's
// disk has 100 GiB free.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_types.h"
#include "api/queue/request_queue.h"
#include "api/routes/serve_local_api.h"
#include "api/routes/token_usage_ledger.h"
#include "base/timing.h"
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "fakes/fake_engine.h"
#include "gpu/vgpu_settings_state.h"
#include "support/queue_tickets.h"
#include "support/temp_app_data.h"
#include "support/test_state.h"
#include "unit/api/test_http_client.h"

namespace vellumo::chat::testing {

inline constexpr char kChatBody[] = R"({"messages":[{"role":"user","content":"Say hello"}]})";

// The base URL of a backend listening on 127.0.0.1:`port`.
inline std::string loopback_base_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

class ChatFrameFixture : public vellumo::testing::TempAppDataTest {
 public:
  // Generous: only for liveness, never for speed.
  static constexpr std::chrono::seconds kLiveness{20};

  // The server's run time has `io_threads` io threads.
  explicit ChatFrameFixture(unsigned io_threads = 2) : runtime_(io_threads, 1) {}

  void SetUp() override {
    TempAppDataTest::SetUp();
    auto engine = vellumo::testing::FakeEngine::start(engine_scenario(), engine_arguments());
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
    core::RuntimeStateInit init;
    init.engine_port = engine_->port();
    init.http = HttpClient::create(http_runtime_.executor()).value();
    init.blocking = runtime_.blocking_executor();
    init.answer_listeners = {api::token_usage_listener(), gpu::benchmark_listener()};
    init.disk_free_bytes = vellumo::testing::pretended_disk();
    init.physical_memory = machine_memory();
    state_ =
        std::make_shared<core::RuntimeState>(vellumo::testing::with_request_queue(std::move(init)));
    set_backend("local", loopback_base_url(engine_->port()));
    auto started =
        api::start_local_api(runtime_.io_executors(), runtime_.blocking_executor(), state_,
                             boost::asio::ip::make_address_v4("127.0.0.1"), 0, server_timing());
    ASSERT_TRUE(started) << started.error();
    endpoint_ = *started;
    http_runtime_.start();
    runtime_.start();
  }

  // The test engine's scenario and the extra arguments of its command line for this test.
  virtual nlohmann::ordered_json engine_scenario() const { return {}; }
  virtual std::vector<std::string> engine_arguments() const { return {}; }
  // The server's timings for this test.
  virtual Timing server_timing() const { return {}; }
  // The machine's memory as the state reads it: the operating system's unless a test pretends.
  virtual platform::PhysicalMemoryQuery machine_memory() const { return platform::physical_memory; }

  // The server's tasks keep their references to the state until the run time is gone; the
  // shared HTTP client lives on a run time of its own, which outlives them. The engine goes
  // before the test's folders.
  void TearDown() override {
    runtime_.stop();
    state_.reset();
    engine_.reset();
    TempAppDataTest::TearDown();
  }

  void set_backend(std::string mode, std::string base_url) {
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = core::ConfiguredMode::from_text(mode),
        .base_url = std::move(base_url),
        .model = "local-model"}));
  }

  api::testing::Request post(const std::string& route, std::string body = kChatBody) {
    return api::testing::make_request(http::verb::post, "/v1/" + route, endpoint_.port(),
                                      std::move(body));
  }

  api::testing::Reply call(const std::string& route, std::string body = kChatBody) {
    api::testing::TestHttpClient client(endpoint_);
    return client.exchange(post(route, std::move(body)));
  }

  std::vector<core::InferenceLogEntry> log_entries() {
    return state_->inference_log
        .with([](core::InferenceLogRing& ring) { return ring.copy_entries(); })
        .value();
  }

  // The first entry of `request_id` with `stage` (and `level`, when given).
  std::optional<core::InferenceLogEntry> find_entry(
      const std::string& request_id, const std::string& stage,
      std::optional<core::LogLevel> level = std::nullopt) {
    for (const auto& entry : log_entries()) {
      if (entry.request_id == request_id && entry.stage == stage &&
          (!level || entry.level == *level)) {
        return entry;
      }
    }
    return std::nullopt;
  }

  // The same, once it has been written.
  std::optional<core::InferenceLogEntry> await_entry(
      const std::string& request_id, const std::string& stage,
      std::optional<core::LogLevel> level = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    auto found = find_entry(request_id, stage, level);
    while (!found && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      found = find_entry(request_id, stage, level);
    }
    return found;
  }

  // The engine's only slot held by another client's ticket, so that every new request has to
  // wait.
  api::QueuePermit occupy_engine_slot() {
    return vellumo::testing::occupy_engine_slot(*state_->request_queue);
  }

  void wait_until_pending(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    while (state_->request_queue->snapshot(1).pending < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(state_->request_queue->snapshot(1).pending, count);
  }

  core::AsyncRuntime http_runtime_{1, 1};
  core::AsyncRuntime runtime_;
  std::optional<vellumo::testing::FakeEngine> engine_;
  std::shared_ptr<core::RuntimeState> state_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

}  // namespace vellumo::chat::testing
