// The window's views of the BrambleDex runner against the runner double launched as the
// runner: its status while it loads, when ready and after it exited on its own, its live slots
// while a chat runs, and the runtime information while it loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/load/runtime_info_command.h"
#include "engines/brambledex_start.h"
#include "engines/maintenance/brambledex_views.h"
#include "fixed_ports/brambledex_runner_fixture.h"
#include "support/eventually.h"
#include "support/listener_owners.h"

namespace vellumo::engines {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Polls the status, slot and runtime-info views from the test thread while the start coroutine
// runs on the runtime's executor. start() writes the double's scenario and hands back a future, so
// a test can look at the loading phase before it calls get(); run() spawns one view command and
// blocks for its answer. Both use the same state_, which is how a view sees what the start has
// recorded so far. The scenario's times hold each phase open, so the checks must follow the order
// in which the runner moves through them.
class BrambleDexViewsTest : public vellumo::testing::BrambleDexRunnerTest {
 protected:
  void SetUp() override {
    BrambleDexRunnerTest::SetUp();
    // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body.
    if (!vellumo::testing::system_names_listener_owners()) {
      GTEST_SKIP() << "this system names no listener's owner";
    }
  }

  // A slot limit of 2 stays below the four slots the double reports, so activeSlotLimit and
  // batchSlots cannot be mistaken for each other.
  std::future<core::CommandAnswer> start(json scenario) {
    set_scenario(scenario);
    return boost::asio::co_spawn(runtime_.executor(),
                                 start_brambledex_runtime(*state_, {{"slotLimit", 2}}, timing_),
                                 boost::asio::use_future);
  }

  template <class Command>
  core::CommandAnswer run(Command command) {
    return boost::asio::co_spawn(runtime_.executor(), command(*state_, json::object()),
                                 boost::asio::use_future)
        .get();
  }

  // A log that does not exist yet reads as empty text, so polling may begin before the runner has
  // written anything.
  std::string runner_log() const {
    return vellumo::testing::read_text(local_app_data() / "Vellumo" / "brambledex-managed.log")
        .value_or("");
  }
};

TEST_F(BrambleDexViewsTest, TheStatusFollowsTheRunnerFromLoadingToReadyToItsOwnExit) {
  auto starting = start({{"step_ms", 1500}, {"exit_after_ready_ms", 1500}});
  // The log line shows that the double is up and loading, so the checks below do not race its
  // launch.
  ASSERT_TRUE(vellumo::testing::eventually(
      [&] { return runner_log().find("Loading Qwen4 weights") != std::string::npos; }));
  const auto loading = run(brambledex_runtime_status);
  ASSERT_TRUE(loading) << loading.error();
  EXPECT_EQ((*loading)["phase"], "loading");
  EXPECT_EQ((*loading)["ready"], false);
  const auto info = engine::collect_runtime_info(*state_);
  EXPECT_EQ(info.backend.api_key, "");
  EXPECT_EQ(info.engine_name, "BrambleDex");
  EXPECT_FALSE(info.model_ready);

  const auto started = starting.get();
  ASSERT_TRUE(started) << started.error();
  const auto ready = run(brambledex_runtime_status);
  ASSERT_TRUE(ready) << ready.error();
  std::vector<std::string> keys;
  // items() walks the keys in stored order and ElementsAre compares that order too, so a key that
  // is added, renamed or moved fails the test.
  for (const auto& [key, value] : ready->items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("phase", "detail", "ready", "localVision", "localVisionStatus",
                                "batchSlots", "activeSlotLimit", "admissionReason", "runtimeHealth",
                                "slotAdmission", "nativeMemory", "hostMemory", "runtimeGeneration",
                                "contextCheckpointConfigured", "nativeBatchKvSnapshot"));
  EXPECT_EQ((*ready)["phase"], "ready");
  EXPECT_EQ((*ready)["batchSlots"], 4);
  EXPECT_EQ((*ready)["activeSlotLimit"], 2);
  EXPECT_EQ((*ready)["runtimeGeneration"], "0123456789abcdef0123456789abcdef");

  ASSERT_TRUE(vellumo::testing::eventually([&] {
    const auto status = run(brambledex_runtime_status);
    return status && (*status)["phase"] != "ready";
  }));
  const auto exited = run(brambledex_runtime_status);
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ((*exited)["detail"], "BrambleDex process exited unexpectedly. See Engine log.");
  // At least two status calls have met the exited runner by now, the last poll and the one above,
  // yet the exit is recorded once.
  EXPECT_EQ(diagnostics("runtime_exited").size(), 1u);
}

TEST_F(BrambleDexViewsTest, TheLiveSlotsShowTheSlotAChatUses) {
  const auto idle = run(brambledex_live_slots);
  ASSERT_TRUE(idle) << idle.error();
  // Before any start the answer is a successful null, not an error or an empty array.
  EXPECT_TRUE(idle->is_null());
  auto started = start({{"generate_ms", 3000}}).get();
  ASSERT_TRUE(started) << started.error();
  auto chatting = chat_with_runner();
  // The 3000 ms generation keeps the chat in flight while the slots are read; its own answer is
  // collected at the end.
  const auto slots = run(brambledex_live_slots);
  ASSERT_TRUE(slots) << slots.error();
  ASSERT_TRUE(slots->is_array());
  ASSERT_EQ(slots->size(), 4u);
  EXPECT_EQ((*slots)[0], (json{{"id", 0}, {"is_processing", true}}));
  EXPECT_EQ((*slots)[3], (json{{"id", 3}, {"is_processing", false}}));
  ASSERT_TRUE(chatting.get());
}

}  // namespace
}  // namespace vellumo::engines
