// A BrambleDex chat request between its queue turn and generation, against the runner's double
// on its fixed address: the in-queue wait for RAM recovery or GPU cooling, the resource guard
// answers, the router's skip entries, and the runner check just before generation.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "brambledex_chat_fixture.h"
#include "chat/openai_request_handler.h"

namespace vellumo::chat {
namespace {

namespace http = boost::beast::http;
using api::testing::Reply;
using nlohmann::json;
using testing::BrambleDexChatFixture;
using testing::kDesktopKey;
using vellumo::testing::ready_models;

// The part before the colon is expected back as the error code and the whole text as its message.
constexpr char kRamReason[] = "RAM_PRESSURE: temporarily paused; retry after RAM recovers";
constexpr char kCoolingReason[] = "GPU_COOLING: model retained while P100 cools";
// Well formed with 32 digits, so a runner that reports it is refused for being a different one,
// not for a malformed generation.
constexpr char kOtherGeneration[] = "fedcba9876543210fedcba9876543210";
// Each test scripts the successive model list answers that one chat request meets. They are used
// up in a fixed order: the readiness gate, the check after the queue turn, the rounds of the
// resource wait, and the runner check before generation. Adding or removing a probe in the handler
// shifts every script here.
class BrambleDexWaitTest : public BrambleDexChatFixture {
 public:
  Timing server_timing() const override {
    Timing timing;
    // The limits for RAM and cooling differ so that a test can tell which one ended a wait. At one
    // probe every 20 ms, 400 ms leave room for about 20 rounds, far more than the tests count on.
    timing.in_queue_resource_wait = wait_limit();
    timing.in_queue_cooling_wait = std::chrono::milliseconds{200};
    timing.resource_probe_interval = std::chrono::milliseconds{20};
    return timing;
  }
  virtual std::chrono::milliseconds wait_limit() const { return std::chrono::milliseconds{400}; }

  // The last answer is repeated once the list is used up, so a single entry describes a lasting
  // condition.
  void script_models(std::vector<vellumo::testing::ScriptedAnswer> answers) {
    runner_.server().script(http::verb::get, "/v1/models", std::move(answers));
  }

  std::size_t model_probes() const { return runner_.server().requests_to("/v1/models").size(); }
  std::size_t chats_sent() const {
    return runner_.server().requests_to("/v1/chat/completions").size();
  }

  std::size_t count_entries(const std::string& request_id, const std::string& stage) {
    std::size_t found = 0;
    for (const auto& entry : log_entries()) {
      // The conditional covers the whole && expression, so an entry adds 1 only when both the
      // request and the stage match.
      found += entry.request_id == request_id && entry.stage == stage ? 1 : 0;
    }
    return found;
  }

  static json error_of(const Reply& reply) { return json::parse(reply.body())["error"]; }

};

TEST_F(BrambleDexWaitTest, RamPressureIsWaitedOutInsideTheQueueThenAnsweredWithTheGuard) {
  // The pressure never ends, so the wait has to run into its 400 ms limit.
  script_models({ready_models(kRamReason)});
  const Reply reply = call("chat/completions");
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  const json error = error_of(reply);
  EXPECT_EQ(error["code"], "RAM_PRESSURE");
  EXPECT_EQ(error["phase"], "admission_paused");
  EXPECT_EQ(error["message"], kRamReason);
  EXPECT_EQ(reply["retry-after"], "5");
  const std::string request_id(reply["x-request-id"]);
  // One entry for the whole wait, however many rounds saw the same reason.
  EXPECT_EQ(count_entries(request_id, "ram_recovery"), 1U);
  EXPECT_EQ(count_entries(request_id, "resource_recovered"), 0U);
  EXPECT_GE(model_probes(), 4U);  // the readiness gate, the check after the turn, the rounds
  EXPECT_EQ(chats_sent(), 0U);
}

TEST_F(BrambleDexWaitTest, RecoveredResourcesContinueTheOriginalRequest) {
  // The gate and the check after the turn see RAM pressure but let the request through. The first
  // round sees it again and logs the wait, and the second finds it gone. The repeated last answer
  // then satisfies the runner check before generation.
  script_models({ready_models(kRamReason), ready_models(kRamReason), ready_models(kRamReason),
                 ready_models()});
  const Reply reply = call("chat/completions");
  ASSERT_EQ(reply.result_int(), 200) << reply.body();
  const std::string request_id(reply["x-request-id"]);
  EXPECT_EQ(count_entries(request_id, "ram_recovery"), 1U);
  const auto recovered = find_entry(request_id, "resource_recovered", core::LogLevel::info);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->message, "Resources recovered; continuing original request.");
  ASSERT_EQ(chats_sent(), 1U);
  EXPECT_EQ(runner_.server().requests_to("/v1/chat/completions").at(0).header("authorization"),
            std::string("Bearer ") + kDesktopKey);
}

TEST_F(BrambleDexWaitTest, AnOwnershipGuardIsAnsweredAtOnce) {
  // The first two answers are clear, so the guard is first met inside the wait. Only RAM and
  // cooling are worth waiting for: this code ends the request in its first round, and without a
  // retry-after header, since time alone will not cure it.
  script_models({ready_models(), ready_models(),
                 ready_models("OWNERSHIP_UNVERIFIED: runner not owned")});
  const Reply reply = call("chat/completions");
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  EXPECT_EQ(error_of(reply)["code"], "RUNTIME_GUARD_BLOCKED");
  EXPECT_EQ(reply.count("retry-after"), 0U);
  EXPECT_EQ(count_entries(std::string(reply["x-request-id"]), "ram_recovery"), 0U);
  EXPECT_EQ(model_probes(), 3U);  // the readiness gate, the check after the turn, one round
}

TEST_F(BrambleDexWaitTest, ARunnerOnAnotherGenerationIsUnavailable) {
  // The third answer falls in the first round of the wait, where a changed generation must end the
  // request even though the new runner reports no pressure.
  script_models({ready_models(kRamReason), ready_models(kRamReason),
                 ready_models(std::nullopt, kOtherGeneration)});
  const Reply reply = call("chat/completions");
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  EXPECT_EQ(error_of(reply)["message"],
            "The model became unavailable while waiting; retry on the active model.");
  EXPECT_EQ(chats_sent(), 0U);
}

TEST_F(BrambleDexWaitTest, ARunnerThatChangedBeforeGenerationIsRefused) {
  // Three clear answers carry the request through the gate, the turn and the wait. The change
  // shows up only in the fourth, the last check before generation, which has a message of its own.
  script_models({ready_models(), ready_models(), ready_models(),
                 ready_models(std::nullopt, kOtherGeneration)});
  const Reply reply = call("chat/completions");
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  EXPECT_EQ(error_of(reply)["message"],
            "BrambleDex changed during context planning; retry after the model is ready");
  EXPECT_EQ(chats_sent(), 0U);
}

// Waits that only end by what the test does.
class BrambleDexLongWaitTest : public BrambleDexWaitTest {
 public:
  // Raises the RAM limit alone; cooling keeps its 200 ms, which the first test below depends on.
  std::chrono::milliseconds wait_limit() const override { return std::chrono::seconds{60}; }

  // Sends a chat request and waits until its wait has logged its RAM entry.
  std::future<Reply> waiting_request() {
    script_models({ready_models(kRamReason)});
    // The call blocks until the server answers, so it needs a thread of its own. The explicit
    // launch policy matters: a deferred task would not send anything until get() is called.
    auto reply = std::async(std::launch::async, [this] { return call("chat/completions"); });
    const auto deadline = std::chrono::steady_clock::now() + kLiveness;
    // The log entry is the signal that the request really is waiting. Acting on a cancel or a
    // config change before it appears would test an earlier stage.
    while (!waiting_id() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting_id());
    return reply;
  }

  // Takes the first matching entry, which is enough as long as a test sends a single request.
  std::optional<std::string> waiting_id() {
    for (const auto& entry : log_entries()) {
      if (entry.stage == "ram_recovery") {
        return entry.request_id;
      }
    }
    return std::nullopt;
  }
};

// GPU cooling shortens the wait to its own limit, also after RAM pressure was waited for.
TEST_F(BrambleDexLongWaitTest, EachChangeOfReasonIsLoggedOnceAndCoolingShortensTheWait) {
  // Two rounds of RAM pressure, then cooling that never ends. With a RAM limit of 60 s, an answer
  // within the liveness limit shows that the cooling limit took over.
  script_models({ready_models(), ready_models(), ready_models(kRamReason),
                 ready_models(kRamReason), ready_models(kCoolingReason)});
  auto answer = std::async(std::launch::async, [this] { return call("chat/completions"); });
  ASSERT_EQ(answer.wait_for(kLiveness), std::future_status::ready);
  const Reply reply = answer.get();
  ASSERT_EQ(reply.result_int(), 503) << reply.body();
  EXPECT_EQ(error_of(reply)["code"], "GPU_COOLING");
  EXPECT_EQ(reply["retry-after"], "5");
  const std::string request_id(reply["x-request-id"]);
  EXPECT_EQ(count_entries(request_id, "ram_recovery"), 1U);
  const auto cooling = find_entry(request_id, "gpu_cooling", core::LogLevel::info);
  ASSERT_TRUE(cooling);
  EXPECT_EQ(cooling->message,
            "Waiting for P100 cooling inside inference queue; model retained, no native request "
            "sent.");
}

TEST_F(BrambleDexLongWaitTest, TheOperatorCancelEndsTheWait) {
  auto reply = waiting_request();
  // The request holds its queue turn while it waits, so it is cancelled as the active one, under
  // the id taken from its log entry.
  ASSERT_TRUE(state_->request_queue->cancel_active(*waiting_id()));
  ASSERT_EQ(reply.wait_for(kLiveness), std::future_status::ready);
  const Reply cancelled = reply.get();
  EXPECT_EQ(cancelled.result_int(), 410);
  EXPECT_EQ(error_of(cancelled)["message"], "Vellumo request cancelled by local operator");
}

TEST_F(BrambleDexLongWaitTest, AChangedCredentialEndsTheWait) {
  auto reply = waiting_request();
  // The runner's answers stay the same; only the stored key changes. The wait must therefore
  // compare the configuration as well as the runner, and it answers with a different message from
  // that for a changed generation.
  ASSERT_TRUE(state_->backend_config.write(
      [](core::BackendConfig& config) { config.api_key = "another-credential"; }));
  ASSERT_EQ(reply.wait_for(kLiveness), std::future_status::ready);
  const Reply changed = reply.get();
  EXPECT_EQ(changed.result_int(), 503);
  EXPECT_EQ(error_of(changed)["message"],
            "The model changed during resource recovery; retry on the active model.");
}

// The router's entries, read for a request from another machine through the handler itself
// (the server only listens on loopback).
TEST_F(BrambleDexWaitTest, ARequestFromAnotherMachineSkipsTheRouter) {
  boost::beast::http::fields headers;
  headers.set(http::field::content_type, "application/json");
  // The answer, a relayed stream, is dropped on the strand it was made on, as the server does.
  auto answer = boost::asio::co_spawn(
      boost::asio::make_strand(runtime_.executor()),
      [&]() -> boost::asio::awaitable<void> {
        (void)co_await handle_openai_request(state_, core::EndpointKind::chat_completions,
                                             headers, "10.0.0.9", testing::kChatBody,
                                             runtime_.blocking_executor(), server_timing());
      },
      boost::asio::use_future);
  ASSERT_EQ(answer.wait_for(kLiveness), std::future_status::ready);
  answer.get();
  // A later entry replaces an earlier one, so the last router entry is the one checked.
  std::optional<core::InferenceLogEntry> skipped;
  for (const auto& entry : log_entries()) {
    if (entry.stage == "cognitive_router") {
      skipped = entry;
    }
  }
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->message,
            "System 1 routing skipped: NON_LOOPBACK; original tools and permissions retained");
}

}  // namespace
}  // namespace vellumo::chat
