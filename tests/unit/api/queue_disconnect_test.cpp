// A chat request waiting in the request queue whose client goes away, over real loopback HTTP:
// start_local_api on an ephemeral port, the test engine as the "local" backend. The request
// leaves the queue (GET /v1/vellumo/queue no longer lists it, the one behind it moves up) and
// its wait leaves nothing registered.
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
#include "core/async_runtime.h"
#include "core/runtime_state.h"
#include "core/settings/backend_config.h"
#include "fakes/fake_engine.h"
#include "local_api_fixture.h"
#include "support/queue_tickets.h"
#include "support/temp_app_data.h"
#include "test_http_client.h"

namespace vellumo::api {
namespace {

using nlohmann::json;
using testing::make_request;
using testing::TestHttpClient;

constexpr char kChatBody[] = R"({"messages":[{"role":"user","content":"Say hello"}]})";
// Generous: only for liveness, never for speed.
constexpr auto kLiveness = std::chrono::seconds(20);

// The waiting request ids in start order, as GET /v1/vellumo/queue lists them.
std::vector<std::string> waiting_ids(const json& snapshot) {
  std::vector<std::string> ids;
  for (const json& waiting : snapshot.at("requests")) {
    ids.push_back(waiting.at("requestId").get<std::string>());
  }
  return ids;
}

class QueueDisconnectTest : public testing::LocalApiFixture {
 protected:
  void SetUp() override {
    LocalApiFixture::SetUp();
    auto engine = vellumo::testing::FakeEngine::start();
    ASSERT_TRUE(engine) << engine.error();
    engine_.emplace(std::move(*engine));
    // The production queue wait (600 s): only the disconnect can end the wait in this test.
    start_api(core::RuntimeStateInit{}, Timing{});
    ASSERT_TRUE(state_->backend_config.set(core::BackendConfig{
        .mode = core::BackendMode::local,
        .base_url = "http://127.0.0.1:" + std::to_string(engine_->port()) + "/v1",
        .model = "local-model"}));
  }

  // The server lets go of the state first; the engine goes before the test's folders.
  void TearDown() override {
    runtime_.stop();
    state_.reset();
    engine_.reset();
    LocalApiFixture::TearDown();
  }


  json queue_route() {
    TestHttpClient client(endpoint_);
    const auto reply =
        client.exchange(make_request(http::verb::get, "/v1/vellumo/queue", endpoint_.port()));
    EXPECT_EQ(reply.result(), http::status::ok);
    return json::parse(reply.body());
  }

  // Polls the queue route until `done` holds for its snapshot or the liveness limit passes;
  // answers the last snapshot.
  template <class Done>
  json poll_queue_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + kLiveness;
    json snapshot = queue_route();
    while (!done(snapshot) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      snapshot = queue_route();
    }
    return snapshot;
  }

  std::optional<vellumo::testing::FakeEngine> engine_;
};

TEST_F(QueueDisconnectTest, AWaitingRequestWhoseClientLeavesIsTakenOutOfTheQueue) {
  QueuePermit busy = vellumo::testing::occupy_engine_slot(*state_->request_queue);
  TestHttpClient client(endpoint_);
  client.send(make_request(http::verb::post, "/v1/chat/completions", endpoint_.port(),
                           kChatBody));
  poll_queue_until([&](const json& snapshot) {
    return snapshot.at("pending") == 1 && state_->request_queue->waiters().registered() == 1;
  });
  ASSERT_EQ(state_->request_queue->waiters().registered(), 1u);
  // A background client's ticket goes behind every interactive request.
  QueuePermit behind = vellumo::testing::admit_ticket(*state_->request_queue, "behind");
  const json waiting = queue_route();
  ASSERT_EQ(waiting_ids(waiting), (std::vector<std::string>{"req-1", "behind"}));
  ASSERT_EQ(waiting.at("requests").at(1).at("position"), 2);

  client.close();
  const json after = poll_queue_until([&](const json& snapshot) {
    return snapshot.at("pending") == 1 && state_->request_queue->waiters().registered() == 0;
  });

  EXPECT_EQ(waiting_ids(after), std::vector<std::string>{"behind"});
  EXPECT_EQ(after.at("requests").at(0).at("position"), 1);
  EXPECT_EQ(after.at("active"), 1);
  EXPECT_EQ(state_->request_queue->waiters().registered(), 0u);
  for (const auto& request : engine_->requests()) {
    EXPECT_EQ(request.target, "/health") << "nothing but the health probe reaches the engine";
  }
}

}  // namespace
}  // namespace vellumo::api
