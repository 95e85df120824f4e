// The managed decision provider on a manual clock, with the stand-in provider as a real child.
#include "decision/decision_provider_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decision/decision_settings_store.h"
#include "decision/provider_launch.h"
#include "engine/gpu_placement/gpu_lease.h"
#include "fakes/fake_decision_assets.h"
#include "platform/files/known_folders.h"
#include "support/eventually.h"
#include "support/temp_app_data.h"

namespace vellumo::decision {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vellumo::testing::FakeDecisionAssets;
using vellumo::testing::ScopedEnv;

// Fixture around a manager of its own. Time-outs, the grace and the cooldown follow clock_ and
// move only when a test advances it, while the child is a real process, so its end has to be
// awaited with eventually().
class DecisionProviderManagerTest : public vellumo::testing::TempAppDataTest {
 protected:
  // The base fixture goes first because root() is used here. Forgetting the settings makes the
  // next read load them from this test's folders instead of an earlier test's copy.
  void SetUp() override {
    TempAppDataTest::SetUp();
    decision_settings_store().forget_for_testing();
    assets_.emplace(root() / "assets");
  }
  // Runs in the reverse order of SetUp, so the manager lets go of its child before the assets that
  // child runs from are dropped.
  void TearDown() override {
    manager_.reset_for_testing();
    assets_.reset();
    decision_settings_store().forget_for_testing();
    TempAppDataTest::TearDown();
  }

  // The answer's code, or "endpoint".
  std::string code(bool start) {
    // Both outcomes become one string, so a step can compare an endpoint and an error code in the
    // same way.
    const auto answer = manager_.ensure(start);
    return answer ? "endpoint" : answer.error();
  }

  ManualClock clock_;
  // Declared after clock_, which it is built with, so it is also destroyed before the clock.
  DecisionProviderManager manager_{clock_};
  std::optional<FakeDecisionAssets> assets_;
};

// One step of a case: an ensure (start or not), time passing, a drain, the main engine taking
// or dropping the lease, or ensures without start repeated until the child is seen to have
// ended; with the answer expected ("endpoint" or a code; empty for steps without one).
struct Step {
  // start and look both call ensure() and differ only in the flag they pass; drop_lease works by
  // ending the engine child.
  enum class Op { start, look, advance, drain, take_lease, drop_lease, until_ended } op;
  std::string expect;
  // Read by advance steps alone; the other steps leave it at zero.
  std::chrono::milliseconds by{};
};

struct Case {
  const char* name;
  json scenario;
  std::vector<Step> steps;
};

using Op = Step::Op;

// All cases share one manager and one clock, so a case may rely on time differences but not on
// absolute time. In the grace case the look at 181 s times out and starts the drain; 29 s later
// the child is still draining, and 1 s more completes 30 s, after which the cooldown shows.
// Another 15 s allows a new start.
TEST_F(DecisionProviderManagerTest, TheLifeOfAProviderAsATable) {
  const std::vector<Case> cases = {
      {"idle, then a start and its endpoint",
       json::object(),
       {{Op::look, "DECISION_IDLE"}, {Op::start, "DECISION_STARTING"}, {Op::start, "endpoint"}}},
      {"180.000 s still gives the endpoint, one more ms times out, then it drains",
       {{"never_listen", true}},
       {{Op::start, "DECISION_STARTING"},
        {Op::advance, "", 180s},
        {Op::look, "endpoint"},
        {Op::advance, "", 1ms},
        {Op::look, "DECISION_START_TIMEOUT"},
        {Op::until_ended, "DECISION_IDLE"},
        {Op::start, "DECISION_STARTING"}}},
      {"a child ignoring its input is ended after the grace",
       {{"never_listen", true}, {"ignore_stdin", true}},
       {{Op::start, "DECISION_STARTING"},
        {Op::advance, "", 181s},
        {Op::look, "DECISION_START_TIMEOUT"},
        {Op::advance, "", 29s},
        {Op::look, "DECISION_DRAINING"},
        {Op::advance, "", 1s},
        {Op::look, "DECISION_RETRY_COOLDOWN"},
        {Op::advance, "", 15s},
        {Op::start, "DECISION_STARTING"}}},
      {"exit code 1 holds starts back for 15 s",
       {{"exit_after_ms", 0}, {"exit_code", 1}},
       {{Op::start, "DECISION_STARTING"},
        {Op::until_ended, "DECISION_RETRY_COOLDOWN"},
        {Op::start, "DECISION_RETRY_COOLDOWN"},
        {Op::advance, "", 15s},
        {Op::start, "DECISION_STARTING"}}},
      {"an idle exit with 0 starts again at once",
       {{"exit_after_ms", 0}},
       {{Op::start, "DECISION_STARTING"},
        {Op::until_ended, "DECISION_IDLE"},
        {Op::start, "DECISION_STARTING"}}},
      {"a drained child ends and is forgotten",
       json::object(),
       {{Op::start, "DECISION_STARTING"}, {Op::drain, ""}, {Op::until_ended, "DECISION_IDLE"}}},
      {"a lease held by an engine child: busy without a cooldown",
       json::object(),
       {{Op::take_lease, ""},
        {Op::start, "GPU_LEASE_BUSY"},
        {Op::start, "GPU_LEASE_BUSY"},
        {Op::drop_lease, ""},
        {Op::start, "DECISION_STARTING"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the steps run, so that the child launched by the first start step already finds
    // its scenario.
    assets_->set_scenario(c.scenario);
    // Lives outside the step loop because take_lease fills it and a later drop_lease step ends it.
    std::unique_ptr<platform::Child> engine;
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Op::start:
        case Op::look:
          EXPECT_EQ(code(step.op == Op::start), step.expect);
          break;
        case Op::advance:
          clock_.advance(step.by);
          break;
        case Op::drain:
          EXPECT_TRUE(manager_.drain());
          break;
        case Op::take_lease: {
          // The lease follows an engine child, as a launch hands it over.
          auto lease = engine::acquire_gpu_lease();
          // An ASSERT rather than an EXPECT, since the busy answers that follow mean nothing
          // without the lease.
          ASSERT_EQ(lease.state, engine::GpuLeaseState::acquired);
          platform::ProcessSpec spec{.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}};
          // Has to come before the spawn, because the spec is what carries the lease to the child.
          engine::share_gpu_lease_with_child(lease.lease, spec);
          // The local lease goes out of scope with this block. The busy answers in the next steps
          // therefore show that the child itself keeps the lease held.
          engine = std::move(platform::spawn_process(spec).value());
          break;
        }
        case Op::drop_lease:
          ASSERT_TRUE(engine->kill());
          // Waiting for the process to be gone matters, as the next start step expects the lease
          // to be free at once.
          ASSERT_TRUE(engine->wait());
          break;
        case Op::until_ended: {
          std::string last;
          // Polls without the start flag, so a poll cannot launch a new child and hide the end of
          // the old one. The first code that is neither an endpoint nor draining stops the loop,
          // and is then compared with the expected one.
          EXPECT_TRUE(vellumo::testing::eventually([&] {
            last = code(false);
            return last != "endpoint" && last != "DECISION_DRAINING";
          }));
          EXPECT_EQ(last, step.expect);
          break;
        }
      }
    }
    // Clears the child and any cooldown for the next case; clock_ keeps its advanced time.
    manager_.reset_for_testing();
  }
}

TEST_F(DecisionProviderManagerTest, TheChildGetsTheProvidersCommandLineAndItsOwnKey) {
  ASSERT_EQ(code(true), "DECISION_STARTING");
  // The second ensure() gives the endpoint although nothing has marked the child ready; readiness
  // is reported separately through mark_ready().
  const auto endpoint = manager_.ensure(true);
  ASSERT_TRUE(endpoint) << endpoint.error();
  // The child records its launch itself, some time after the spawn, so the record has to be
  // awaited.
  ASSERT_TRUE(vellumo::testing::eventually([&] { return !assets_->launches().empty(); }));
  const auto launch = assets_->launches().front();
  const auto port = endpoint->base_url.substr(std::string("http://127.0.0.1:").size());
  // The substr above cuts by length alone; putting the address together again proves that the
  // prefix was the expected one.
  EXPECT_EQ(endpoint->base_url, "http://127.0.0.1:" + port);
  EXPECT_EQ(launch["argv"],
            json({"-u", assets_->script().string(), "--source", assets_->source().string(),
                  "--model", assets_->model().string(), "--serve", "--parent-stdin", "--port", port,
                  "--idle-exit-seconds", "0"}));
  ASSERT_TRUE(endpoint->child_key);
  // 64 lower-case hex digits stand for 32 bytes.
  EXPECT_EQ(endpoint->child_key->size(), 64u);
  EXPECT_EQ(endpoint->child_key->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The exact argv comparison above contains no key, so this also shows that the key does not
  // travel on the command line.
  EXPECT_EQ(launch["key"], *endpoint->child_key);
  const auto log = decision_log_path();
  ASSERT_TRUE(log);
  EXPECT_EQ(log->filename().string(),
            "vellumo-decision-" + std::to_string(platform::process_id()) + ".log");
  EXPECT_TRUE(std::filesystem::exists(*log));
}

TEST_F(DecisionProviderManagerTest, AStaleMarkReadyNeverMarksANewerChild) {
  ASSERT_EQ(code(true), "DECISION_STARTING");
  const auto first = manager_.ensure(false).value();
  ASSERT_TRUE(manager_.drain());
  // The first child must be gone before the next start, or that start would not launch a second
  // one.
  ASSERT_TRUE(vellumo::testing::eventually([&] { return code(false) == "DECISION_IDLE"; }));
  ASSERT_EQ(code(true), "DECISION_STARTING");
  const auto second = manager_.ensure(false).value();
  // The two endpoints must differ, since the endpoint is all that mark_ready() gets to tell the
  // children apart.
  EXPECT_NE(first, second);

  manager_.mark_ready(first);
  // 181 s is past the 180 s start limit. Had the stale mark counted for the second child, the next
  // answer would be "endpoint", as it is for the third child below.
  clock_.advance(181s);
  EXPECT_EQ(code(false), "DECISION_START_TIMEOUT");

  ASSERT_TRUE(vellumo::testing::eventually([&] { return code(false) == "DECISION_IDLE"; }));
  ASSERT_EQ(code(true), "DECISION_STARTING");
  manager_.mark_ready(manager_.ensure(false).value());
  clock_.advance(181s);
  EXPECT_EQ(code(false), "endpoint") << "a ready child has no start time-out";
}

TEST_F(DecisionProviderManagerTest, UnmanagedAnswersTheUsersProviderAndTouchesNothing) {
  ASSERT_EQ(code(true), "DECISION_STARTING");
  const ScopedEnv unmanaged("VELLUMO_DECISION_AUTOSTART", "0");
  // The settings are kept once loaded, so the changed variable is seen only after the copy is
  // forgotten.
  decision_settings_store().forget_for_testing();
  const auto endpoint = manager_.ensure(true);
  ASSERT_TRUE(endpoint);
  // The user's own provider comes without a child key.
  EXPECT_EQ(*endpoint, (DecisionEndpoint{"http://127.0.0.1:18471", std::nullopt}));
  EXPECT_TRUE(manager_.child_pid_for_testing()) << "the managed child is still recorded";
}

TEST_F(DecisionProviderManagerTest, AFailedAssetCheckArmsTheCooldownAndABrokenLockRefuses) {
  {
    // The block limits the empty path to one call, so the cooldown answers below come from the
    // remembered failure and not from a second failed check.
    const ScopedEnv empty("VELLUMO_DECISION_PYTHON", "");
    EXPECT_EQ(code(true), "INVALID_DECISION_PATH");
  }
  // The manual clock stands still, so the cooldown cannot run out between these calls.
  EXPECT_EQ(code(true), "DECISION_RETRY_COOLDOWN");
  EXPECT_EQ(code(false), "DECISION_RETRY_COOLDOWN");
  // Comes last, because from here on the broken lock's code replaces the cooldown's.
  manager_.poison_for_testing();
  EXPECT_EQ(code(true), "DECISION_MANAGER_UNAVAILABLE");
  EXPECT_EQ(manager_.drain().error(), "DECISION_MANAGER_UNAVAILABLE");
}

}  // namespace
}  // namespace vellumo::decision
