// The decision routes' logic, in-process as the commands run it and through the router's
// handlers, against the stand-in provider as the managed child.
#include "decision/decision_routes.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime_state.h"
#include "decision/decision_provider_manager.h"
#include "decision/decision_settings_store.h"
#include "decision/decision_stats.h"
#include "unit/decision/decision_engine_test.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using vellumo::testing::ScopedEnv;

// The default request of post(). It passes validation, so an error code in an answer comes from a
// later stage.
const json kQuestion = json::parse(
    R"({"state":"The sky is blue.","questions":{"q":{"type":"choice",
        "criteria":{"blue":"blue","red":"red","none":"none"}}}})");

// Runs the route tasks to their ends on an io_context of their own.
std::vector<api::CompleteResponse> run_all(
    std::vector<boost::asio::awaitable<api::CompleteResponse>> tasks) {
  // The tasks are all spawned before the context runs and then take turns on this one thread,
  // which is how a test gets overlapping requests.
  boost::asio::io_context io;
  // Sized up front, so each handler writes to its own slot. Answers keep the order of the tasks,
  // whichever ends first.
  std::vector<api::CompleteResponse> answers(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    boost::asio::co_spawn(io, std::move(tasks[i]),
                          [&answers, i](std::exception_ptr failure, api::CompleteResponse answer) {
                            // Throwing from the completion handler leaves through io.run(), so an
                            // exception in a route ends the test instead of leaving an empty
                            // answer.
                            if (failure) std::rethrow_exception(failure);
                            answers[i] = std::move(answer);
                          });
  }
  io.run();
  return answers;
}

api::CompleteResponse run(boost::asio::awaitable<api::CompleteResponse> task) {
  std::vector<boost::asio::awaitable<api::CompleteResponse>> tasks;
  // An awaitable can only be moved, so it is pushed in; an initializer list would need a copy.
  tasks.push_back(std::move(task));
  return std::move(run_all(std::move(tasks)).front());
}

json body_of(const api::CompleteResponse& answer) { return json::parse(answer.body); }

// Answers "none" for a body without an error, so successes can be counted and compared like codes.
std::string error_code(const api::CompleteResponse& answer) {
  const auto body = body_of(answer);
  return body.contains("error") ? body["error"]["code"].get<std::string>() : "none";
}

class DecisionRoutesTest : public DecisionEngineTest {
 protected:
  api::CompleteResponse health() { return run(decision_health(activity_)); }
  // The coroutine gets a callback instead of a value, so the activity is read when the route asks
  // for it. The callback uses the fixture, which must outlive the task.
  boost::asio::awaitable<api::CompleteResponse> post(json request = kQuestion) {
    return systemone_call(std::move(request), [this] { return activity_; });
  }

  // The number of decision requests counted so far. Tests compare it before and after a step
  // instead of expecting a fixed total.
  std::uint64_t recorded() { return decision_status_snapshot()["requests"].get<std::uint64_t>(); }

  // Bits of core::MainActivity. At zero no gate holds, so health reports the provider's own state.
  std::uint32_t activity_ = 0;
};

TEST_F(DecisionRoutesTest, HealthWithTheEngineOffOrIdleStartsNothing) {
  EXPECT_EQ(body_of(health()),
            json::parse(R"({"automatic":true,"fallback":"system2","mode":"advisory",
                "profile":"balanced","reason":"DECISION_IDLE","status":"idle"})"));
  // The empty launch list is the proof that asking for health did not start a child.
  EXPECT_TRUE(assets_->launches().empty());

  const ScopedEnv off("VELLUMO_DECISION_ENABLED", "0");
  decision_settings_store().forget_for_testing();
  const auto disabled = health();
  // Health still answers 200 when the engine is off; a decision request gets 503 instead.
  EXPECT_EQ(disabled.status, http::status::ok);
  EXPECT_EQ(disabled.body, R"({"mode":"advisory","profile":"balanced","status":"disabled"})");
  const auto refused = run(post());
  EXPECT_EQ(refused.status, http::status::service_unavailable);
  EXPECT_EQ(error_code(refused), "DECISION_DISABLED");
}

TEST_F(DecisionRoutesTest, TheMainEngineDefersHealthAndRefusesPostsByProfile) {
  struct Case {
    const char* profile;
    std::uint32_t activity;
    std::string reason;  // "none" when no gate holds
  };
  // Loading a model holds decisions back in both the balanced and the performance profile. A model
  // that is merely loaded does so under performance, but not under decision-priority.
  const std::vector<Case> cases = {
      {"balanced", core::MainActivity::model_loading, "MAIN_MODEL_LOADING"},
      {"performance", core::MainActivity::model_loading, "MAIN_MODEL_LOADING"},
      {"performance", core::MainActivity::model_loaded, "PERFORMANCE_PRIORITY"},
      {"performance", core::MainActivity::requests_active, "PERFORMANCE_PRIORITY"},
      {"decision-priority", core::MainActivity::model_loaded, "none"},
  };
  for (const auto& c : cases) {
    const ScopedEnv profile("VELLUMO_DECISION_PROFILE", c.profile);
    // Needed in each round, or the profile of the first row would stay in the kept copy.
    decision_settings_store().forget_for_testing();
    activity_ = c.activity;
    const auto body = body_of(health());
    // Without a gate, health falls through to the idle provider's reason.
    EXPECT_EQ(body.value("reason", "none"), c.reason == "none" ? "DECISION_IDLE" : c.reason)
        << c.profile;
    // The row without a gate sends no request, because that request would start the managed
    // provider.
    if (c.reason != "none") {
      EXPECT_EQ(error_code(run(post())), c.reason) << c.profile;
    }
  }
}

TEST_F(DecisionRoutesTest, AManagedProviderStartsThenAnswersWithCalibratedRoutes) {
  // An ASSERT inside the helper leaves only the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  const auto advisory = run(post());
  ASSERT_EQ(advisory.status, http::status::ok) << advisory.body;
  EXPECT_EQ(body_of(advisory)["vellumo_decision"]["route"], "system1_advisory");

  // Changes the answers of the child that is already running. A confidence of 0.79 is enough to
  // move the route from advisory to review.
  assets_->set_scenario({{"confidence", 0.79}});
  EXPECT_EQ(body_of(run(post()))["vellumo_decision"]["route"], "system2_review");
}

TEST_F(DecisionRoutesTest, ProviderAnswersMapToDecisionErrors) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  struct Case {
    const char* name;
    json scenario;
    http::status status;
    std::string code;
  };
  // A 503 keeps its meaning when its body names a known error, and otherwise becomes
  // PROVIDER_NOT_READY. The size rows sit on either side of 8 * 1024 * 1024 = 8388608 bytes: that
  // many are still read but give an answer that is too large, while one byte more is refused as
  // the provider's response.
  const std::vector<Case> cases = {
      {"draining",
       {{"answer_status", 503}, {"answer_body", {{"error", "DRAINING"}}}},
       http::status::service_unavailable,
       "DECISION_DRAINING"},
      {"cooling",
       {{"answer_status", 503}, {"answer_body", {{"error", "GPU_COOLING"}}}},
       http::status::service_unavailable,
       "GPU_COOLING"},
      {"503 not JSON",
       {{"answer_status", 503}, {"answer_text", "busy"}},
       http::status::service_unavailable,
       "PROVIDER_NOT_READY"},
      {"429", {{"answer_status", 429}}, http::status::too_many_requests, "DECISION_BUSY"},
      {"500", {{"answer_status", 500}}, http::status::bad_gateway, "PROVIDER_REJECTED"},
      {"404", {{"answer_status", 404}}, http::status::bad_gateway, "PROVIDER_REJECTED"},
      {"not JSON", {{"answer_text", "{"}}, http::status::bad_gateway, "INVALID_PROVIDER_RESPONSE"},
      {"inconsistent",
       {{"answer_body", {{"answers", json::object()}}}},
       http::status::bad_gateway,
       "INVALID_PROVIDER_RESPONSE"},
      {"8 MiB read, answer too large",
       {{"answer_bytes", 8'388'608}},
       http::status::bad_gateway,
       "INVALID_DECISION_RESPONSE"},
      {"one byte more",
       {{"answer_bytes", 8'388'609}},
       http::status::bad_gateway,
       "INVALID_PROVIDER_RESPONSE"},
      {"health deferred",
       {{"health", "deferred"}},
       http::status::service_unavailable,
       "PROVIDER_NOT_READY"},
  };
  for (const auto& c : cases) {
    assets_->set_scenario(c.scenario);
    // Taken anew for each row, as the rows before it have raised the count.
    const auto before = recorded();
    const auto answer = run(post());
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(error_code(answer), c.code) << c.name;
    // Failures count as one request each, except when the finished decision answer is itself
    // refused.
    EXPECT_EQ(recorded(), before + (c.code == "INVALID_DECISION_RESPONSE" ? 0 : 1)) << c.name;
  }
}

TEST_F(DecisionRoutesTest, OnePermitAndARefusedRequestNeverTakesIt) {
  ASSERT_NO_FATAL_FAILURE(start_managed_provider());
  // The delay keeps the first accepted request in flight while the others are handled, so the
  // overlap does not depend on luck.
  assets_->set_scenario({{"answer_delay_ms", 1500}});
  std::vector<boost::asio::awaitable<api::CompleteResponse>> tasks;
  tasks.push_back(post());
  tasks.push_back(post());
  // Fails validation, and must get that error even while the permit is taken.
  tasks.push_back(post(json{{"questions", json::object()}}));
  const auto answers = run_all(std::move(tasks));
  std::vector<std::string> codes;
  for (const auto& answer : answers) codes.push_back(error_code(answer));
  // Which of the two valid requests gets the permit is left open, so their results are counted;
  // the invalid one has a fixed place in the list.
  EXPECT_EQ(std::ranges::count(codes, "none"), 1);
  EXPECT_EQ(std::ranges::count(codes, "DECISION_BUSY"), 1);
  EXPECT_EQ(codes[2], "INVALID_DECISION_REQUEST");
  const auto busy =
      std::ranges::find(answers, http::status::too_many_requests, &api::CompleteResponse::status);
  // Checked before the iterator is used below.
  ASSERT_NE(busy, answers.end());
  EXPECT_EQ(busy->body,
            R"({"error":{"code":"DECISION_BUSY","fallback":"system2","type":"decision_error"}})");
}

TEST_F(DecisionRoutesTest, TheRouterRefusesBodiesThatAreNotJsonWithoutCountingThem) {
  auto router = decision_router(std::make_shared<core::RuntimeState>(core::RuntimeStateInit{}));
  EXPECT_EQ(router.body_limit(), 8'388'608u);
  // Must hold before the second entry is taken by index.
  ASSERT_EQ(router.entries().size(), 2u);
  const auto& post_route = router.entries()[1];
  EXPECT_EQ(post_route.pattern, "/v1/systemone");
  const auto before = recorded();
  // Each row breaks one rule: the first has valid JSON under the wrong content type, the second
  // the right type with a body that ends too early.
  for (const auto& [content_type, body, status] :
       {std::tuple{"text/plain", "{}", http::status::unsupported_media_type},
        std::tuple{"application/json", "{", http::status::bad_request}}) {
    api::HttpRequest request;
    request.method = http::verb::post;
    request.headers.set(http::field::content_type, content_type);
    request.body = body;
    // A context that has run to its end is stopped, so each request gets a new one.
    boost::asio::io_context io;
    std::optional<api::Response> answer;
    boost::asio::co_spawn(io, post_route.handler(std::move(request)),
                          [&](std::exception_ptr, api::Response r) { answer = std::move(r); });
    io.run();
    ASSERT_TRUE(answer);
    const auto& complete = std::get<api::CompleteResponse>(*answer);
    EXPECT_EQ(complete.status, status);
    // These refusals are plain text and not the JSON body of a decision error.
    EXPECT_EQ(complete.headers[http::field::content_type], "text/plain; charset=utf-8");
  }
  EXPECT_EQ(recorded(), before);
}

}  // namespace
}  // namespace vellumo::decision
