// The BrambleDex runner's stop, with the runner double started as the runner the way a start
// starts it (its input a pipe), not listening on the runner port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/routes/api_routes.h"
#include "unit/api/test_api_server.h"
#include "unit/api/test_http_client.h"

#include "engines/owned_engine_stop.h"
#include "fixed_ports/brambledex_runner_fixture.h"
#include "platform/process/process.h"
#include "support/eventually.h"
#include "support/process_exists.h"

namespace vellumo::engines {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Spawns the double directly instead of through the start command, so the stop is tested without
// the port, and with credentials whose values are known.
class BrambleDexStopTest : public vellumo::testing::BrambleDexRunnerTest {
 protected:
  // Starts the double with `scenario` and holds it as the runner with its credentials.
  std::uint32_t hold_runner(json scenario) {
    // Added to every scenario, so these tests neither need the runner port nor have to prove who
    // owns it.
    scenario["no_listen"] = true;
    set_scenario(scenario);
    // The pipe matters: closing it is how the stop asks the runner to end, before any force is
    // used.
    auto child = platform::spawn_process({.program = VELLUMO_FAKE_BRAMBLEDEX_RUNNER,
                                          .args = {"-S", "-B", "-u", script_.string()},
                                          .stdin_mode = platform::StreamMode::pipe});
    EXPECT_TRUE(child) << child.error();
    if (!child) return 0;
    // The id is taken before the child is moved into the state's slot, after which this pointer no
    // longer holds it.
    const std::uint32_t pid = (*child)->pid();
    // The record shows that the double is up and past its command line checks, so the stop meets a
    // running program and not one still starting.
    EXPECT_TRUE(vellumo::testing::eventually([&] { return runner_record().has_value(); }));
    EXPECT_TRUE(state_->runtime_child.set(core::ChildProcessSlot{std::move(*child)}));
    hold_credentials();
    return pid;
  }

  // Each value differs from what a stop leaves behind: 4 and 3 slots against 1 and 1, a loaded
  // flag of 1 against 0, and keys that are not empty. A field the stop forgot would therefore show
  // in expect_reset().
  void hold_credentials() {
    EXPECT_TRUE(state_->runtime_token.set(std::string(64, 'b')));
    EXPECT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.api_key = std::string(64, 'a'); }));
    state_->brambledex_batch_slots.store(4);
    state_->brambledex_slot_limit.store(3);
    state_->model_loaded.store(1);
  }

  // The state after a stop. The token is absent while the api_key is an empty text, and both slot
  // counts go back to 1, not 0.
  void expect_reset() {
    EXPECT_FALSE(runner_held());
    EXPECT_EQ(state_->runtime_token.get().value(), std::nullopt);
    EXPECT_EQ(state_->backend_config.get()->api_key, "");
    EXPECT_EQ(state_->brambledex_batch_slots.load(), 1u);
    EXPECT_EQ(state_->brambledex_slot_limit.load(), 1u);
    EXPECT_EQ(state_->model_loaded.load(), 0);
  }
};

TEST_F(BrambleDexStopTest, TheRunnerDoubleTakesOnlyTheRunnersCommandLine) {
  // In turn: no script, a script that does not exist, two flags swapped, and one argument too
  // many. As the double refuses all of these with code 2, a test in which it runs also proves the
  // command line it was given.
  const std::vector<std::vector<std::string>> refused = {
      {"-S", "-B", "-u"},
      {"-S", "-B", "-u", (root() / "no-such-script.py").string()},
      {"-B", "-S", "-u", script_.string()},
      {"-S", "-B", "-u", script_.string(), "--extra"}};
  for (const auto& args : refused) {
    auto child = platform::spawn_process({.program = VELLUMO_FAKE_BRAMBLEDEX_RUNNER, .args = args});
    ASSERT_TRUE(child) << child.error();
    const auto ended = (*child)->wait();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->code, 2) << args.size();
  }
  EXPECT_FALSE(runner_record());
}

TEST_F(BrambleDexStopTest, ARunnerThatEndsAtTheEndOfItsInputIsNotForced) {
  // Code 5 is one the double chooses itself, so finding it in the completed event shows that the
  // runner ended by its own exit and that the stop passed its code on.
  const auto pid = hold_runner({{"never_ready", true}, {"eof_exit_code", 5}});
  const auto epoch = state_->runtime_change_counter.load();
  const auto stopped = stop_runtime_process(*state_, timing_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, pid);
  // Exactly one step for a whole stop. Starts in progress can notice the stop by this counter, so
  // it must move even when the runner ends willingly.
  EXPECT_EQ(state_->runtime_change_counter.load(), epoch + 1);
  // Whole lists are compared, so a second event of either kind would fail as well as a wrong
  // field.
  const std::vector<json> requested = {{{"runner_pid", pid}}};
  const std::vector<json> completed = {{{"runner_pid", pid}, {"exit_code", 5}, {"forced", false}}};
  EXPECT_EQ(diagnostics("runtime_stop_requested"), requested);
  EXPECT_EQ(diagnostics("runtime_stop_completed"), completed);
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
  expect_reset();
}

TEST_F(BrambleDexStopTest, ARunnerThatIgnoresTheEndOfItsInputIsKilledWithItsChildren) {
  const auto pid = hold_runner({{"ignore_eof", true}, {"spawn_child", true}});
  // Read before the stop, while the runner that started this helper is certainly there.
  const auto helper = runner_record().value()["child_pid"].get<std::uint32_t>();
  const auto stopped = stop_runtime_process(*state_, timing_);
  ASSERT_TRUE(stopped) << stopped.error();
  const auto completed = diagnostics("runtime_stop_completed");
  // The size is asserted first, because the next line indexes the list.
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["forced"], true);
  EXPECT_FALSE(vellumo::testing::process_exists(pid));
  // The runner itself must be gone when the stop returns. The helper is not a direct child of this
  // process and may take a moment longer to disappear, so it is polled for.
  EXPECT_TRUE(
      vellumo::testing::eventually([&] { return !vellumo::testing::process_exists(helper); }));
  expect_reset();
}

// A stop with nothing to stop is a success without a process id, and still clears credentials and
// counters. TearDown takes this path after each test that has already stopped its runner.
TEST_F(BrambleDexStopTest, WithoutARunnerTheStateIsResetWithoutEvents) {
  hold_credentials();
  const auto stopped = stop_runtime_process(*state_, timing_);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, std::nullopt);
  EXPECT_TRUE(diagnostics("runtime_stop_requested").empty());
  expect_reset();
}

TEST_F(BrambleDexStopTest, AnotherBackendKeepsItsKey) {
  hold_credentials();
  set_mode("local");
  // The order matters: set_mode replaces the whole configuration, including the key
  // hold_credentials() wrote, so the other backend's key has to be written after it.
  ASSERT_TRUE(state_->backend_config.write(
      [](core::BackendConfig& config) { config.api_key = "own key"; }));
  ASSERT_TRUE(stop_runtime_process(*state_, timing_));
  EXPECT_EQ(state_->backend_config.get()->api_key, "own key");
}

// The counter is raised before the lock is needed, so waiting starts are still told of the stop.
// Everything behind the lock stays as it was, here the token and the loaded flag. TearDown ignores
// the result of its own stop, so a lock still poisoned then does not fail the test.
TEST_F(BrambleDexStopTest, APoisonedRunnerLockOnlyRaisesTheEpoch) {
  hold_credentials();
  const auto epoch = state_->runtime_change_counter.load();
  state_->runtime_child.poison_for_testing();
  const auto stopped = stop_runtime_process(*state_, timing_);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Runtime lock failed");
  EXPECT_EQ(state_->runtime_change_counter.load(), epoch + 1);
  EXPECT_EQ(state_->runtime_token.get().value(), std::string(64, 'b'));
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

TEST_F(BrambleDexStopTest, HealthRequestsWaitingForALongStopLeaveTheServerAnswering) {
  hold_runner({{"ignore_eof", true}});
  // With a runner that ignores the end of its input, the stop lasts about these five seconds,
  // which is the window in which the requests below must arrive.
  timing_.brambledex_stop_grace = std::chrono::seconds(5);
  // The host keeps the state alive for the whole test, so the routes may share it unowned.
  std::shared_ptr<core::RuntimeState> shared(std::shared_ptr<void>(), state_.get());
  api::testing::TestApiServer server(
      api::testing::table_of(api::api_routes(shared, runtime_.blocking_executor())));
  const auto port = server.endpoint().port();
  // Written by the stopping thread and read by the test thread, hence atomic.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    EXPECT_TRUE(stop_runtime_process(*state_, timing_));
    stopped = true;
  });
  // The event marks that the stop is under way. Health requests sent earlier could be answered
  // before it and would not wait at all.
  ASSERT_TRUE(
      vellumo::testing::eventually([&] { return !diagnostics("runtime_stop_requested").empty(); }));

  // Eight requests are more than either count of 2 the fixture's run time is built with, so if
  // each waiting request held a thread, none would be left. Each has its own connection, and no
  // reply is read yet.
  std::vector<std::unique_ptr<api::testing::TestHttpClient>> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(std::make_unique<api::testing::TestHttpClient>(server.endpoint()));
    waiting.back()->send(api::testing::make_request(http::verb::get, "/health", port));
  }
  api::testing::TestHttpClient queue(server.endpoint());
  const auto snapshot =
      queue.exchange(api::testing::make_request(http::verb::get, "/v1/vellumo/queue", port));
  EXPECT_EQ(snapshot.result(), http::status::ok);
  // Checked right after the queue's answer: had the stop already ended, that answer would say
  // nothing about a server under waiting requests.
  EXPECT_FALSE(stopped.load());

  stopper.join();
  for (auto& client : waiting) {
    // The health requests are not dropped: each gets a reply, and it reports the service as
    // unavailable.
    EXPECT_EQ(client->read_reply().result(), http::status::service_unavailable);
  }
}

}  // namespace
}  // namespace vellumo::engines
