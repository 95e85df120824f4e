// The BrambleDex unload against the runner double launched as the runner and a compaction
// proxy double on 127.0.0.1:11437: the fence and drain protocol, its failures and what each
// leaves of the maintenance, and the refusals before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <optional>
#include <string>
#include <vector>

#include "api/queue/request_queue.h"
#include "engine/load/stop_local_model.h"
#include "engines/brambledex_start.h"
#include "engines/manual_unload.h"
#include "fakes/fake_brambledex_runner.h"
#include "fakes/scripted_http_server.h"
#include "fixed_ports/brambledex_runner_fixture.h"
#include "support/eventually.h"
#include "support/listener_owners.h"
#include "support/queue_tickets.h"

namespace vellumo::engines {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using ::testing::ElementsAre;

// Ends the error text of an unload that failed after the fence was requested. Earlier failures
// come without it, so the tests compare whole texts to tell the two apart.
constexpr char kStillClosed[] = ". Maintenance remains closed; retry Unload to reconcile.";
constexpr char kOwnersUnnamed[] = "this system names no listener's owner";

// Only the queue length varies: 0 is an idle proxy, 1 a busy one.
json proxy_health(int queued) {
  return {{"service", "compaction-proxy"}, {"status", "ok"}, {"active", 0}, {"queued", queued}};
}

// Runs real unloads against the launched double and reads from its record file which lifecycle
// requests arrived, and in which order.
class BrambleDexUnloadTest : public vellumo::testing::BrambleDexRunnerTest {
 protected:
  // Launches the double as the runner with two active slots and `scenario`.
  void launch(json scenario = json::object()) {
    // Written before the start, since the double's behaviour is fixed for runners started after
    // this call.
    set_scenario(scenario);
    auto started =
        boost::asio::co_spawn(runtime_.executor(),
                              start_brambledex_runtime(*state_, {{"slotLimit", 2}}, timing_),
                              boost::asio::use_future)
            .get();
    ASSERT_TRUE(started) << started.error();
  }

  std::shared_ptr<core::RuntimeState> shared_state() {
    // A shared pointer without an owner: it frees nothing and does not extend the state's life.
    // Its users must therefore end before state_ is reset, which holds here because the tests wait
    // for each unload.
    return std::shared_ptr<core::RuntimeState>(std::shared_ptr<void>(), state_.get());
  }

  // Blocks the test thread until the unload has ended, so that the state can be checked straight
  // afterwards.
  Result<std::string> unload() {
    return boost::asio::co_spawn(runtime_.executor(),
                                 run_manual_unload_task(shared_state(), timing_),
                                 boost::asio::use_future)
        .get();
  }

  // The double's lifecycle requests so far, each with its recorded headers.
  std::vector<json> lifecycle_requests() const {
    std::vector<json> seen;
    std::istringstream lines(vellumo::testing::read_text(record_path()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const json request = json::parse(line);
      // The file also holds the start record, which has no "request", and other requests such as
      // chats. Only lifecycle paths are kept, in order of arrival.
      if (request.contains("request") &&
          request["request"].get<std::string>().find("/v1/lifecycle/") != std::string::npos) {
        seen.push_back(request);
      }
    }
    return seen;
  }

  std::vector<std::string> lifecycle_request_lines() const {
    std::vector<std::string> lines;
    for (const json& request : lifecycle_requests()) lines.push_back(request["request"]);
    return lines;
  }

  std::size_t acquires() const {
    std::size_t count = 0;
    // A comparison adds 1 or 0. Of the lifecycle requests the tests see, acquiring the fence is
    // the one sent as POST; the status and observe requests are GET.
    for (const auto& line : lifecycle_request_lines()) count += line.starts_with("POST");
    return count;
  }

  // True while a maintenance lease is held. This is the same condition the error texts call
  // "Maintenance remains closed": the lease is there, and the gateway admits nothing.
  bool maintenance_open() { return state_->maintenance_lease.get().value().has_value(); }

  // Whether the queue admits a request now (the ticket is given back at once).
  bool admits() { return vellumo::testing::engine_slot_free(*state_->request_queue, "10.0.0.8"); }

  // One listed answer is enough for both health requests of an unload. A second one is listed when
  // the proxy should answer differently after the drain.
  void start_proxy(std::vector<vellumo::testing::ScriptedAnswer> answers) {
    proxy_.emplace(vellumo::testing::ScriptedHttpServer::Scripts{{{http::verb::get, "/health"},
                                                                  std::move(answers)}},
                   11437);
  }

  // Empty until start_proxy() is called, so a test that leaves it out has no proxy to ask. It
  // lives as long as the fixture object, beyond TearDown.
  std::optional<vellumo::testing::ScriptedHttpServer> proxy_;
};

// For tests that need a launched and verified runner. Those that do without one use the base class
// directly and run on every system.
class BrambleDexUnloadRunnerTest : public BrambleDexUnloadTest {
 protected:
  void SetUp() override {
    BrambleDexUnloadTest::SetUp();
    // Skipping here keeps the test body from running, but TearDown still runs. The base SetUp must
    // therefore come first, to give it a state to stop.
    if (!vellumo::testing::system_names_listener_owners()) GTEST_SKIP() << kOwnersUnnamed;
  }
};

TEST_F(BrambleDexUnloadRunnerTest, AnIdleRunnerIsFencedDrainedAndStoppedAtTheEndOfItsInput) {
  launch();
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  const auto unloaded = unload();
  ASSERT_TRUE(unloaded) << unloaded.error();
  EXPECT_EQ(*unloaded, "BrambleDex unloaded");

  const auto lines = lifecycle_request_lines();
  // Three requests up to the fence, four after it and a last one make 8. More are allowed, since
  // the number of drain passes is not fixed, and this check also guards the ranges taken below.
  ASSERT_GE(lines.size(), 8u);
  // The runner is observed and its maintenance status read before anything is changed; only then
  // is the fence acquired.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              ElementsAre("GET /v1/lifecycle/observe", "GET /v1/lifecycle/maintenance/status",
                          "POST /v1/lifecycle/maintenance/acquire"));
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.begin() + 7),
              ElementsAre("GET /v1/lifecycle/maintenance/status", "GET /v1/lifecycle/observe",
                          "GET /v1/lifecycle/observe", "GET /v1/lifecycle/maintenance/status"));
  EXPECT_EQ(lines.back(), "GET /v1/lifecycle/maintenance/status");
  // Index 2 is the acquire, as the order checked above has shown.
  const json acquire = lifecycle_requests()[2];
  EXPECT_EQ(acquire["x-vellumo-maintenance-epoch"], "0");
  // The owner is a name of 32 lowercase hex digits, half the length of the keys.
  const std::string owner = acquire["x-vellumo-maintenance-owner"];
  EXPECT_EQ(owner.size(), 32u);
  EXPECT_EQ(owner.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The request carries the maintenance key handed to the runner at its launch, not the desktop
  // key used for chats.
  EXPECT_EQ(acquire["x-vellumo-maintenance-key"],
            runner_record().value()["env"]["VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY"]);
  // Once before the fence and once after the drain, as work may have reached the proxy in between.
  EXPECT_EQ(proxy_->requests_to("/health").size(), 2u);

  EXPECT_FALSE(runner_held());
  const auto stopped = diagnostics("runtime_stop_completed");
  ASSERT_EQ(stopped.size(), 1u);
  // After a drain the runner ends by itself when its input closes, so no kill was needed.
  EXPECT_EQ(stopped[0]["forced"], false);
  EXPECT_EQ(state_->model_loaded.load(), 0);
  // The lease must be given up with the runner; otherwise the gateway would stay closed although
  // the unload succeeded.
  EXPECT_FALSE(maintenance_open());
  EXPECT_TRUE(admits());
}

TEST_F(BrambleDexUnloadRunnerTest, StopLocalModelUnloadsTheRunnerTheSameWay) {
  launch();
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  const auto stopped =
      boost::asio::co_spawn(runtime_.executor(), engine::stop_local_model(shared_state(), timing_),
                            boost::asio::use_future)
          .get();
  ASSERT_TRUE(stopped) << stopped.error();
  // One acquire shows that this entry point also goes through the fence and does not simply stop
  // the process.
  EXPECT_EQ(acquires(), 1u);
  EXPECT_FALSE(runner_held());
  EXPECT_TRUE(admits());
}

// The proxy is asked before the fence, so its absence leaves nothing to reconcile: no acquire was
// sent, the lease is withdrawn, the runner keeps running and the text has no suffix.
TEST_F(BrambleDexUnloadRunnerTest, WithoutAProxyNothingIsFencedAndTheGatewayReopens) {
  launch();
  const auto unloaded = unload();
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error(), "Lifecycle acknowledgement unavailable");
  EXPECT_EQ(acquires(), 0u);
  EXPECT_FALSE(maintenance_open());
  EXPECT_TRUE(runner_held());
  EXPECT_TRUE(admits());
}

TEST_F(BrambleDexUnloadRunnerTest, AProxyBusyAfterTheDrainKeepsMaintenanceClosed) {
  launch();
  // The first answer lets the fence be acquired; the second reports a queued request after the
  // drain. From then on the lease is kept and the runner left running, so that a retry can settle
  // it.
  start_proxy({vellumo::testing::json_answer(proxy_health(0)),
               vellumo::testing::json_answer(proxy_health(1))});
  const auto unloaded = unload();
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error(),
            std::string("Compaction proxy is busy or unavailable") + kStillClosed);
  EXPECT_TRUE(maintenance_open());
  EXPECT_FALSE(admits());
  EXPECT_TRUE(runner_held());
}

TEST_F(BrambleDexUnloadRunnerTest, NativeWorkThatOutlastsTheDrainWindowIsRetriedOnceItEnds) {
  // The drain gives up after 300 ms while the chat takes 2500 ms, so the first unload ends with
  // the generation still running.
  timing_.brambledex_drain_window = std::chrono::milliseconds(300);
  launch({{"generate_ms", 2500}});
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  // Sent straight to the runner, past the gateway's queue. A request waiting in the queue would
  // have the unload refused before the protocol began.
  auto chatting = chat_with_runner();

  const auto refused = unload();
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      std::string("Native work has not drained; retry Unload after it finishes") + kStillClosed);
  EXPECT_FALSE(admits());
  // Waits for the chat to end, so that the retry finds no native work.
  ASSERT_TRUE(chatting.get());

  const auto unloaded = unload();
  ASSERT_TRUE(unloaded) << unloaded.error();
  // Still one acquire after two unloads: the retry continues under the lease of the first attempt
  // instead of fencing again.
  EXPECT_EQ(acquires(), 1u);
  EXPECT_FALSE(runner_held());
  EXPECT_TRUE(admits());
}

TEST_F(BrambleDexUnloadRunnerTest, ANewGenerationAfterTheFenceAsksForAReconcileOnEveryAttempt) {
  launch({{"new_generation_after_acquire", true}});
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  // The fence routes refuse the pinned generation from the first drain pass on.
  const auto first = unload();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), std::string("Lifecycle receipt rejected") + kStillClosed);
  // The retry fails at a different point: it finds that the generation is no longer the one its
  // lease was made for, and says so.
  const auto retry = unload();
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error(),
            std::string("Native generation changed; reconcile maintenance") + kStillClosed);
  // Neither attempt acquires a second fence or gives up the lease, and the runner is not stopped
  // while its generation is in doubt.
  EXPECT_EQ(acquires(), 1u);
  EXPECT_TRUE(maintenance_open());
  EXPECT_TRUE(runner_held());
}

TEST_F(BrambleDexUnloadRunnerTest, RunnerRepliesThatFailTheirChecksEndTheUnload) {
  struct Case {
    json scenario;
    std::string text;
    bool fenced;  // the failure came after the fence was requested
  };
  // The size cases surround the limit: 16385 bytes are too large whether chunked or not, while
  // 16384 chunked bytes pass the size check and fail only on their content. Of all the cases, only
  // the wrong acquire receipt comes after the fence was requested.
  const std::vector<Case> cases = {
      {{{"foreign_owner", true}}, "Foreign native maintenance owner; reconcile", false},
      {{{"acquire_keeps_epoch", true}}, "Native acquire receipt mismatch", true},
      {{{"observe_extra_key", true}}, "Invalid or unhealthy native lifecycle observation", false},
      {{{"observe_bytes", 16385}, {"observe_chunked", true}}, "Lifecycle receipt too large", false},
      {{{"observe_bytes", 16385}}, "Lifecycle receipt too large", false},
      {{{"observe_bytes", 16384}, {"observe_chunked", true}},
       "Invalid or unhealthy native lifecycle observation",
       false}};
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  for (const auto& [scenario, text, fenced] : cases) {
    launch(scenario);
    const auto unloaded = unload();
    ASSERT_FALSE(unloaded) << scenario;
    // The suffix, the lease and the closed gateway go together: after the fence all three are
    // expected, before it none.
    EXPECT_EQ(unloaded.error(), fenced ? text + kStillClosed : text) << scenario;
    EXPECT_EQ(maintenance_open(), fenced) << scenario;
    EXPECT_EQ(admits(), !fenced) << scenario;
    // Each case needs a runner launched with its own scenario, so the old one has to be stopped
    // first.
    ASSERT_TRUE(stop_runtime_process(*state_, timing_));
    // A fenced case leaves its lease behind. The next unload would take it up as a retry, and the
    // gateway would stay closed.
    ASSERT_TRUE(state_->maintenance_lease.set(std::nullopt));
  }
}

TEST_F(BrambleDexUnloadRunnerTest, ACancelledCallerLeavesTheUnloadToRunToItsEnd) {
  launch();
  start_proxy({vellumo::testing::json_answer(proxy_health(0))});
  boost::asio::cancellation_signal cancel;
  auto unloading = boost::asio::co_spawn(
      runtime_.executor(), run_manual_unload_task(shared_state(), timing_),
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  // The cancellation may land at any point of the unload. A fence acquired and then abandoned
  // halfway would leave the gateway closed, so the outcome must be the same wherever it lands.
  boost::asio::post(runtime_.executor(),
                    [&cancel] { cancel.emit(boost::asio::cancellation_type::terminal); });
  ASSERT_TRUE(vellumo::testing::eventually([&] { return !runner_held(); }));
  // The runner is gone before the unload has finished its work; the returned claim marks the end.
  ASSERT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
  const auto unloaded = unloading.get();
  ASSERT_TRUE(unloaded) << unloaded.error();
  EXPECT_EQ(*unloaded, "BrambleDex unloaded");
  EXPECT_TRUE(admits());
}

// Neither a listening runner nor a proxy exists here, so an unload that tried the protocol would
// fail. A process that has exited has nothing to drain, and only the stop and its reset remain.
TEST_F(BrambleDexUnloadTest, AnExitedRunnerIsStoppedWithoutALifecycleRequest) {
  vellumo::testing::hold_exited_runner(*state_, 0);
  ASSERT_TRUE(state_->runtime_token.set(std::string(64, 'b')));
  const auto unloaded = unload();
  ASSERT_TRUE(unloaded) << unloaded.error();
  EXPECT_EQ(*unloaded, "BrambleDex unloaded");
  EXPECT_TRUE(lifecycle_requests().empty());
  EXPECT_FALSE(runner_held());
  EXPECT_EQ(state_->runtime_token.get().value(), std::nullopt);
  EXPECT_TRUE(admits());
}

TEST_F(BrambleDexUnloadTest, RefusalsBeforeTheProtocolLeaveNoMaintenance) {
  {
    // Held to the end of this block and then given back; otherwise the next unload would be
    // refused for the same reason.
    const auto claim = state_->try_claim_load_busy();
    const auto unloaded = unload();
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), "Another model operation is in progress");
  }
  set_mode("local");
  auto local = unload();
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "BrambleDex is not selected");
  EXPECT_TRUE(admits());
  set_mode("brambledex");
  {
    // The ticket keeps the queue occupied for this block only. That the gateway admits again below
    // shows that the refused unload did not close it.
    auto waiting = vellumo::testing::admit_ticket(*state_->request_queue, "req-1");
    const auto unloaded = unload();
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), "Wait for active or queued requests or maintenance to finish.");
  }
  EXPECT_FALSE(maintenance_open());
  EXPECT_TRUE(admits());
  // Every refused unload has to return its own claim, or all later model operations would be
  // turned away.
  EXPECT_EQ(state_->load_busy.load(), 0);
}

}  // namespace
}  // namespace vellumo::engines
