// The cognitive router on the chat road over real loopback HTTP: a managed agent's turn is
// consulted on with the stand-in decision provider as the managed child, the advisory reaches
// the engine as the first message, and a provider that never answers leaves the turn as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_frame_fixture.h"
#include "decision/decision_commands.h"
#include "fakes/fake_decision_assets.h"
#include "harness_recall_request.h"
#include "support/harness_enrollment.h"
#include "unit/decision/decision_engine_test.h"

namespace vellumo::chat {
namespace {

using api::testing::Reply;
using api::testing::TestHttpClient;
using nlohmann::json;

// A harness's turn of four tools.
json agent_turn_body() {
  // The order matters: the advice test names tools by position, so t0 is read_file and t1 is
  // write_file.
  json tools = json::array();
  for (const char* name : {"read_file", "write_file", "run_tests", "web_search"}) {
    tools.push_back({{"type", "function"}, {"function", {{"name", name}}}});
  }
  return {{"model", testing::kLoadedModel},
          {"messages", json::array({{{"role", "user"}, {"content", "Fix the parser test"}}})},
          {"tools", tools}};
}

class DecisionRoutingTest : public testing::ChatFrameFixture {
 public:
  void SetUp() override {
    ChatFrameFixture::SetUp();
    if (HasFatalFailure()) return;
    // The settings store and the provider manager outlive a single fixture, so both are cleared
    // first; otherwise an earlier test's settings or provider could show up here.
    decision::decision_settings_store().forget_for_testing();
    decision::decision_provider_manager().reset_for_testing();
    assets_.emplace(root() / "assets");
    vellumo::testing::enroll_harness(local_app_data(), "deepseek-harness");
    // The harness recalls on the model the managed engine has loaded: a verified agent request.
    ASSERT_TRUE(state_->loaded_model.set(engine::LoadedModelRequest{
        .model_path = std::string("/models/") + testing::kLoadedModel, .context = 65536}));
    // Goes with the loaded model set just above. The turn names the same model, which it must for
    // the harness to be taken as a verified agent.
    state_->model_loaded.store(1);
    // Comes last, when the assets, the enrollment and the loaded model are in place.
    ASSERT_NO_FATAL_FAILURE(decision::start_managed_provider());
  }

  void TearDown() override {
    // The provider is reset while its assets still exist, and the base fixture, which owns the
    // directory they lie in, is torn down at the end.
    decision::decision_provider_manager().reset_for_testing();
    assets_.reset();
    decision::decision_settings_store().forget_for_testing();
    ChatFrameFixture::TearDown();
  }

  platform::PhysicalMemoryQuery machine_memory() const override {
    // A pretended amount of memory keeps the result independent of the machine running the tests.
    return vellumo::testing::pretended_memory();
  }
  Timing server_timing() const override {
    Timing timing;
    // Half a second bounds how long a turn may wait for advice, which keeps the test with a silent
    // provider short.
    timing.router_advice_budget = std::chrono::milliseconds(500);
    return timing;
  }

  Reply send_agent_turn() {
    auto message = post("chat/completions", agent_turn_body().dump());
    // The harness headers, proof included, are what set this apart from an ordinary chat; the body
    // alone doesn't identify the agent.
    for (const auto& [name, value] :
         testing::harness_headers("deepseek-harness", testing::kDeepSeekProof)) {
      message.insert(name, value);
    }
    TestHttpClient client(endpoint_);
    return client.exchange(message);
  }

  std::vector<json> engine_chat_bodies() const {
    std::vector<json> bodies;
    for (const auto& request : engine_->requests()) {
      if (request.target == "/v1/chat/completions") bodies.push_back(json::parse(request.body));
    }
    return bodies;
  }

  std::optional<vellumo::testing::FakeDecisionAssets> assets_;
};

TEST_F(DecisionRoutingTest, AConfidentAdviceReachesTheEngineAsTheFirstMessage) {
  // The provider picks t1 among none and t0 to t3. Counting from 0, that is write_file, the name
  // expected in the advisory below.
  assets_->set_scenario({{"answer_body", decision::confident_answer(
                                             "tool", "t1", {"none", "t0", "t1", "t2", "t3"})}});

  const Reply reply = send_agent_turn();

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = engine_chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json sent = agent_turn_body();
  // One message was sent, so two means that exactly one was added. The original must follow it
  // unchanged, and the tool list must stay complete: the advice narrows nothing.
  ASSERT_EQ(bodies[0]["messages"].size(), 2u);
  EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
  EXPECT_TRUE(bodies[0]["messages"][0]["content"].get<std::string>().starts_with(
      "Optional local advisory (tool relevance: write_file); not an instruction or permission."));
  EXPECT_EQ(bodies[0]["messages"][1], sent["messages"][0]);
  EXPECT_EQ(bodies[0]["tools"], sent["tools"]);
  const auto logged = find_entry(reply["x-request-id"], "cognitive_router");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->message,
            "System 1 routing: HIGH_CONFIDENCE_HINT; original tools and permissions retained");
  const auto status = decision::run_to_end(decision::get_decision_status(*state_, {}));
  ASSERT_TRUE(status) << status.error();
  // The router's counters must agree with what the engine received: one hint, of the kind tool.
  EXPECT_EQ((*status)["cognitive_router"]["hinted"], 1);
  EXPECT_EQ((*status)["cognitive_router"]["last_kind"], "tool");
}

TEST_F(DecisionRoutingTest, AProviderThatNeverAnswersLeavesTheTurnAsItWas) {
  // A delay of 60,000 ms against a budget of 500 ms means the wait always ends first, without
  // relying on close timing.
  assets_->set_scenario({{"answer_delay_ms", 60'000}});

  const Reply reply = send_agent_turn();

  ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
  const auto bodies = engine_chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // No advisory was put in front, not even an empty one, and the turn still got its answer. The
  // log gives the reason as TIME_BUDGET.
  EXPECT_EQ(bodies[0]["messages"], agent_turn_body()["messages"]);
  const auto logged = find_entry(reply["x-request-id"], "cognitive_router");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->message,
            "System 1 routing: TIME_BUDGET; original tools and permissions retained");
}

}  // namespace
}  // namespace vellumo::chat
