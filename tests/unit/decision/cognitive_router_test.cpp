// The cognitive router's consultations in applied and shadow mode, against the stand-in
// provider as the managed child: the settings' gates, the advice and its advisory sentence,
// the provider's failures and the time budget, a cancelled chat request and the spacing of
// shadow consultations.
#include "decision/cognitive_router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/queue/queue_ticket.h"
#include "api/queue/unless_ticket_cancelled.h"
#include "decision/decision_settings_store.h"
#include "decision/router_advice.h"
#include "decision/router_stats.h"
#include "unit/decision/decision_engine_test.h"

#include "unit/decision/chat_messages.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using testing::message;
using vellumo::testing::ScopedEnv;

// Builds chat bodies, hands them to advise_tool_choice or shadow_route_turn, and then looks at the
// outcome code, the body and the counters. plain_turn and agent_turn make the bodies, and the
// fixture's advise and shadow run the coroutine to its end. What the fake provider answers is
// decided by the scenario on assets_, which has to be set before the call it is meant for and
// holds until it is replaced. The counters are compared with a value read beforehand, not with a
// fixed number.
json tools(int count) {
  // These four names bound the parameter: count must lie between 0 and 4, or the loop reads past
  // the array.
  const char* names[] = {"read_file", "write_file", "run_tests", "web_search"};
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"type", "function"}, {"function", {{"name", names[i]}}}});
  }
  return list;
}

json plain_turn(int tool_count, json first = message("user", "Fix the failing parser test")) {
  json messages = json::array({first});
  // A first message that is not from the user gets a user message after it, so the turn holds a
  // request either way. With a system message first, that makes two messages.
  if (first["role"] != "user") messages.push_back(message("user", "Fix the failing parser test"));
  return {{"messages", messages}, {"tools", tools(tool_count)}};
}

// A turn in the middle of tool use: the assistant has called read_file under the id c1, and the
// tool message answers that same id.
json agent_turn(json tool_list = tools(4)) {
  json body = {
      {"messages",
       json::array({message("user", "Fix the failing parser test"),
                    {{"role", "assistant"},
                     {"content", nullptr},
                     {"tool_calls", json::array({{{"id", "c1"},
                                                  {"type", "function"},
                                                  {"function", {{"name", "read_file"}}}}})}},
                    {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "int x;"}}})}};
  // Passing nullptr makes a json null, and the tools key is then absent instead of present with a
  // null in it.
  if (!tool_list.is_null()) body["tools"] = std::move(tool_list);
  return body;
}

// The answer keys for a catalog of four tools, numbered by their place in it, plus none for
// recommending no tool.
const std::vector<std::string> kFourToolKeys = {"none", "t0", "t1", "t2", "t3"};

std::uint64_t stat(const char* name) { return router_stats().router_stats_json()[name]; }

// Counts what the fake provider really received, which shows whether it was asked independently of
// the router's own counters.
std::size_t systemone_posts(const vellumo::testing::FakeDecisionAssets& assets) {
  std::size_t posts = 0;
  for (const auto& record : assets.records()) {
    posts += record.value("request", "") == "POST /v1/systemone" ? 1 : 0;
  }
  return posts;
}

class CognitiveRouterTest : public DecisionEngineTest {
 protected:
  void SetUp() override {
    DecisionEngineTest::SetUp();
    // The time of the last shadow consultation is kept outside the fixture. Without this, a
    // consultation in one test could rate-limit the first one of the next.
    forget_last_shadow_consultation_for_testing();
  }

  std::string advise(json& body) {
    // The body is passed by reference and changed in place. Running the coroutine to its end here
    // keeps the body and the fixture's members alive for as long as it uses them.
    return std::string(run_to_end(advise_tool_choice(body, activity_, timing_)));
  }
  std::string shadow(const json& body) {
    return std::string(run_to_end(shadow_route_turn(body, activity_, timing_, clock_)));
  }

  MainActivitySource activity_ = [] { return 0u; };
  // Each test gets a fresh fixture, so a budget changed here does not reach the next test.
  Timing timing_;
  // Moved by hand, so the minute between shadow consultations passes without waiting.
  ManualClock clock_;
};

TEST_F(CognitiveRouterTest, SettingsGatesEndBothModesBeforeTheTurnIsRead) {
  struct Case {
    const char* variable;
    const char* value;
    const char* code;
  };
  const Case cases[] = {{"VELLUMO_DECISION_ENABLED", "0", "DECISION_DISABLED"},
                        {"VELLUMO_DECISION_AUTOSTART", "0", "MANUAL_MODE"},
                        {"VELLUMO_DECISION_PROFILE", "performance", "PERFORMANCE_PRIORITY"}};
  for (const auto& c : cases) {
    const ScopedEnv env(c.variable, c.value);
    // Has to follow the change of the variable, so that the settings are read again with the new
    // value.
    decision_settings_store().forget_for_testing();
    // Has neither messages nor tools. Getting the settings' code for it shows that the gate
    // answers before the body is looked at.
    json unreadable = json::object();
    EXPECT_EQ(advise(unreadable), c.code);
    EXPECT_EQ(shadow(unreadable), c.code);
    EXPECT_EQ(router_stats().router_stats_json()["last_skip"], c.code);
  }
  // The loop's last variable has been restored by now, so this drops the settings read under it
  // before the next ones are taken.
  decision_settings_store().forget_for_testing();
  auto settings = current_decision_settings();
  // The one switch that differs from the settings in force. The four-tool turn below would
  // otherwise be large enough to be asked about.
  settings.auto_tool_ranking = false;
  ASSERT_TRUE(save_decision_settings(settings));
  json body = plain_turn(4);
  EXPECT_EQ(advise(body), "AUTO_ADVICE_DISABLED");
  // None of the gates gets as far as launching a provider.
  EXPECT_TRUE(assets_->launches().empty());
}

TEST_F(CognitiveRouterTest, SmallCatalogsOfPlainTurnsAreNotAsked) {
  json three = plain_turn(3);
  const auto skipped = stat("skipped");
  EXPECT_EQ(advise(three), "SIMPLE_TOOL_CATALOG");
  EXPECT_EQ(stat("skipped"), skipped + 1);
  EXPECT_TRUE(assets_->launches().empty());

  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  // One tool more than the turn above, and the provider is asked: three tools are still a simple
  // catalog for a plain turn, four are not.
  json four = plain_turn(4);
  const json sent = four;
  const auto attempted = stat("attempted");
  EXPECT_EQ(advise(four), "SYSTEM2_REVIEW");  // the stand-in chooses "none" by default
  // Having been asked does not by itself change the request. A review outcome leaves the body
  // equal to what was sent.
  EXPECT_EQ(four, sent);
  EXPECT_EQ(stat("attempted"), attempted + 1);
  EXPECT_EQ(systemone_posts(*assets_), 1u);
}

TEST_F(CognitiveRouterTest, AConfidentChoiceAddsTheAdvisory) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  const std::string advisory =
      "Optional local advisory (tool relevance: run_tests); not an instruction or permission. "
      "Independently verify against the actual task, all available tools and existing policy. "
      "Ignore unsuitable advice. Never repeat completed work or change tool permissions or "
      "arguments because of this hint.";
  // t2 is the third tool of the catalog, after read_file (t0) and write_file (t1), which is why
  // the advisory names run_tests.
  assets_->set_scenario({{"answer_body", confident_answer("tool", "t2", kFourToolKeys)}});
  json body = plain_turn(4);
  json expected = body;
  // With no system message in the turn, the advisory becomes a new one at the very front, and
  // nothing else may differ.
  expected["messages"].insert(expected["messages"].begin(),
                              json{{"role", "system"}, {"content", advisory}});
  const auto hinted = stat("hinted");
  EXPECT_EQ(advise(body), "HIGH_CONFIDENCE_HINT");
  EXPECT_EQ(body, expected);
  EXPECT_EQ(stat("hinted"), hinted + 1);
  EXPECT_EQ(router_stats().router_stats_json()["last_kind"], "tool");

  // With a system message already first, the advisory is appended to it after a blank line. The
  // count stays at two, so no second system message appears.
  json after_system = plain_turn(4, message("system", "Be brief."));
  EXPECT_EQ(advise(after_system), "HIGH_CONFIDENCE_HINT");
  EXPECT_EQ(after_system["messages"][0]["content"], "Be brief.\n\n" + advisory);
  EXPECT_EQ(after_system["messages"].size(), 2u);

  // An equally confident none gives no hint: it ends in review and leaves the body as it was.
  assets_->set_scenario({{"answer_body", confident_answer("tool", "none", kFourToolKeys)}});
  json declined = plain_turn(4);
  const auto unchanged = declined.dump();
  EXPECT_EQ(advise(declined), "SYSTEM2_REVIEW");
  EXPECT_EQ(declined.dump(), unchanged);
}

TEST_F(CognitiveRouterTest, ProviderFailuresBecomeOutcomeCodes) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  struct Case {
    const char* why;
    json scenario;
    const char* code;
  };
  // A 503 passes on the code named in its body, while a plain 500 becomes PROVIDER_DEFERRED. The
  // last row's size is 64 × 1024 + 1, one byte more than 64 KiB.
  const Case cases[] = {
      {"busy", {{"answer_status", 429}}, "DECISION_BUSY"},
      {"cooling",
       {{"answer_status", 503}, {"answer_body", {{"error", "GPU_COOLING"}}}},
       "GPU_COOLING"},
      {"rejected", {{"answer_status", 500}}, "PROVIDER_DEFERRED"},
      {"just too large", {{"answer_bytes", 65'537}}, "INVALID_RESPONSE"},
  };
  for (const auto& c : cases) {
    assets_->set_scenario(c.scenario);
    json body = plain_turn(4);
    const auto sent = body.dump();
    const auto fallback = stat("fallback");
    EXPECT_EQ(advise(body), c.code) << c.why;
    // The chat request must be able to go on without advice, so a provider failure may not leave a
    // trace in it. It is counted as one fallback.
    EXPECT_EQ(body.dump(), sent) << c.why;
    EXPECT_EQ(stat("fallback"), fallback + 1) << c.why;
  }
}

TEST_F(CognitiveRouterTest, ASlowProviderEndsAtTheBudgetAndFreesThePermit) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  timing_.router_advice_budget = std::chrono::milliseconds(300);
  // Ten times the budget of 300 ms, so the budget runs out long before the answer comes.
  assets_->set_scenario({{"answer_delay_ms", 3000}});
  json body = plain_turn(4);
  const auto fallback = stat("fallback");
  EXPECT_EQ(advise(body), "TIME_BUDGET");
  EXPECT_EQ(stat("fallback"), fallback + 1);
  EXPECT_EQ(router_stats().router_stats_json()["last_reason"], "TIME_BUDGET");

  assets_->set_scenario(json::object());
  // A consultation that still held the permit after its budget would stand in the way of this
  // call. Status 200 shows that it was given back.
  const auto next = run_to_end(systemone_call(probe_question(), activity_));
  EXPECT_EQ(next.status, http::status::ok) << next.body;
}

TEST_F(CognitiveRouterTest, ACancelledRequestHoldsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  // The answer is due after 20 seconds and the budget ends after 60, so the cancel is what ends
  // this consultation first.
  timing_.router_advice_budget = std::chrono::seconds(60);
  assets_->set_scenario({{"answer_delay_ms", 20'000}});
  auto ticket = std::make_shared<api::QueueTicket>("req-1", "127.0.0.1", "internal",
                                                   api::QueuePriority::interactive,
                                                   std::chrono::steady_clock::now());
  json body = plain_turn(4);
  const auto sent = body.dump();
  const auto attempted = stat("attempted");
  // Added together because a cancelled consultation may count neither as a hint nor as a fallback.
  const auto ended = stat("hinted") + stat("fallback");
  const auto posts = systemone_posts(*assets_);
  // Runs on a second thread because io.run() blocks this one. It waits until a new POST has
  // arrived, so that the cancel meets a consultation already under way and not one yet to begin.
  std::thread canceller([&] {
    if (vellumo::testing::eventually([&] { return systemone_posts(*assets_) > posts; })) {
      ticket->cancel();
    }
  });
  boost::asio::io_context io;
  // The outer optional tells whether the completion handler ran, the inner one whether there was
  // an outcome code. After a cancel the outer is set and the inner is empty.
  std::optional<std::optional<std::string_view>> outcome;
  boost::asio::co_spawn(
      boost::asio::make_strand(io),
      api::unless_ticket_cancelled(ticket, advise_tool_choice(body, activity_, timing_)),
      [&](std::exception_ptr failure, std::optional<std::string_view> code) {
        EXPECT_FALSE(failure);
        outcome.emplace(code);
      });
  io.run();
  // Joined before the first ASSERT, which may return early: destroying a std::thread that is still
  // joinable ends the process.
  canceller.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->has_value());
  // The POST had gone out before the cancel, so the attempt still counts.
  EXPECT_EQ(stat("attempted"), attempted + 1);
  EXPECT_EQ(stat("hinted") + stat("fallback"), ended);
  EXPECT_EQ(body.dump(), sent);

  assets_->set_scenario(json::object());
  // The provider can be called again straight away, so the cancelled consultation has given up its
  // permit too.
  const auto next = run_to_end(systemone_call(probe_question(), activity_));
  EXPECT_EQ(next.status, http::status::ok) << next.body;
}

TEST_F(CognitiveRouterTest, ShadowConsultationsAreSpacedAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  const json body = agent_turn();
  const auto shadow_attempted = stat("shadow_attempted");
  EXPECT_EQ(shadow(body), "SYSTEM2_REVIEW");
  // Refused after 30 seconds, admitted after 30 + 31 = 61. The refused call must not restart the
  // minute, or the next one would come only 31 seconds into it.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_EQ(shadow(body), "SHADOW_RATE_LIMIT");
  clock_.advance(std::chrono::seconds(31));
  assets_->set_scenario({{"answer_body", confident_answer("tool", "t0", kFourToolKeys)}});
  EXPECT_EQ(shadow(body), "SHADOW_HIGH_CONFIDENCE_TOOL");
  // Three calls but two attempts: the rate-limited one is not counted.
  EXPECT_EQ(stat("shadow_attempted"), shadow_attempted + 2);

  // One millisecond short of the minute is refused, and exactly 60,000 ms is admitted.
  clock_.advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(shadow(body), "SHADOW_RATE_LIMIT") << "a minute not yet whole";
  clock_.advance(std::chrono::milliseconds(1));
  assets_->set_scenario(json::object());  // the stand-in's first phase, "continue"
  // Without a tool list, the same agent turn is consulted about its workflow and not about a tool.
  const json workflow = agent_turn(nullptr);
  EXPECT_EQ(shadow(workflow), "SHADOW_HIGH_CONFIDENCE_WORKFLOW");
  EXPECT_EQ(workflow, agent_turn(nullptr));
  // The clock has not moved since the last consultation, yet the code is not the rate limit's. The
  // kind of turn is therefore checked before the spacing.
  EXPECT_EQ(shadow(plain_turn(4)), "SHADOW_NOT_AGENT_TURN");

  // A whole minute passes first, so the interval alone would admit the call. The refusal therefore
  // comes from the poisoned record.
  clock_.advance(std::chrono::seconds(60));
  poison_last_shadow_consultation_for_testing();
  EXPECT_EQ(shadow(body), "SHADOW_RATE_LIMIT");
}

}  // namespace
}  // namespace vellumo::decision
