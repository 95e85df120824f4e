// The idle unload as the thermal monitor's rule starts it under a manual clock: the test engine
// as the host's engine child, its slot saved before it is stopped, and the model-operation flag
// released at the end.
#include "engine/background/idle_unload.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "engine/kv_cache/slot_cache.h"
#include "engine/process/engine_stop.h"
#include "gpu/thermal_actions.h"
#include "support/eventually.h"
#include "support/process_exists.h"
#include "support/recording_event_sink.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using namespace std::chrono_literals;
using vellumo::testing::process_exists;

// Runs gpu::check_idle_unload against a real engine process while a manual clock supplies the idle
// time. The fixture hands the engine child over to the RuntimeState, so the unload finds and stops
// it as it would the host's own. A check that answers started leaves the work to a background
// task, and the tests wait for load_busy to return to 0 before they look at the process, the slot
// file and the log.
constexpr std::uint64_t kNow = 1'700'000'000'000;

class IdleUnloadTest : public testing::EngineHostFixture {
 protected:
  // The test engine with 300 tokens in its slot, running as the host's engine child for a
  // loaded model that has been idle since now, with idle unload after 10 minutes.
  void SetUp() override {
    // The base must go first: it creates state_ and slots_ and starts the run time that
    // start_engine and fill_slot depend on.
    EngineHostFixture::SetUp();
    start_engine();
    fill_slot(300);
    // The PID is read while engine_ still owns the child, because the next line moves that
    // ownership into the state.
    pid_ = engine_->child().pid();
    ASSERT_TRUE(state_->llama_child.set(core::ChildProcessSlot{engine_->release_child()}));
    gpu::VgpuConfig config;
    config.idle_unload_minutes = 10;
    ASSERT_TRUE(state_->vgpu_config.set(config));
    ASSERT_TRUE(state_->loaded_model.set(
        LoadedModelRequest{.model_path = (slots_ / "model.gguf").string(), .context = 8192}));
    ASSERT_TRUE(state_->app_handle.set(sink_));
    state_->model_loaded.store(1);
    // The clock starts at the same kNow, so advancing it by 9 minutes means exactly 9 idle
    // minutes.
    state_->last_request_end_ms.store(kNow);
  }

  // Stops an engine that a test left running, and does so before the base resets state_, which
  // this call dereferences.
  void TearDown() override {
    (void)stop_managed_llama_server(*state_);
    EngineHostFixture::TearDown();
  }

  // The name is compared first, so events of other kinds need no stage in their payload.
  bool progress_sent(const std::string& stage) {
    for (const auto& event : sink_->events()) {
      if (event.name == "runtime-progress" && event.payload.at("stage") == stage) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<vellumo::testing::RecordingEventSink> sink_ =
      std::make_shared<vellumo::testing::RecordingEventSink>();
  ManualClock clock_{kNow};
  std::uint32_t pid_ = 0;
};

TEST_F(IdleUnloadTest, TheEngineIsUnloadedOnceTheIdleTimeIsReachedAfterItsSlotIsSaved) {
  // Taken while the state still describes the loaded model, so the file can be found after the
  // unload.
  const auto target = current_slot_cache_target(*state_);
  ASSERT_TRUE(target);
  clock_.advance(9min);
  EXPECT_EQ(gpu::check_idle_unload(*state_, 40, false, clock_), gpu::RuleOutcome::nothing);
  clock_.advance(1min);

  // The configured limit is inclusive: 9 minutes did nothing, exactly 10 start the unload.
  EXPECT_EQ(gpu::check_idle_unload(*state_, 40, false, clock_), gpu::RuleOutcome::started);

  ASSERT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
  EXPECT_FALSE(process_exists(pid_)) << "the engine child is ended and reaped";
  EXPECT_EQ(state_->model_loaded.load(), 0);
  EXPECT_EQ(read_slot_token_count(target->directory, target->file_name), 300u)
      << "the slot was saved while the engine still ran";
  EXPECT_EQ(messages("idle_unload"),
            std::vector<std::string>{
                "No request for 10 min: unloaded engine PID " + std::to_string(pid_) +
                " so the GPU can idle near 30 W instead of ~45 W. The next request reloads the "
                "same model automatically and restores the saved KV prefix."});
  EXPECT_TRUE(progress_sent("Model unloaded"));
}

TEST_F(IdleUnloadTest, AHotGpuUnloadsAfterTwoMinutesWithoutASlotSaveWhenTheCacheIsOff) {
  const vellumo::testing::ScopedEnv no_cache("VELLUMO_NO_SLOT_CACHE", "");
  const auto target = current_slot_cache_target(*state_);
  ASSERT_TRUE(target);
  clock_.advance(2min);

  // At 80 two idle minutes are enough, although the config still says 10.
  EXPECT_EQ(gpu::check_idle_unload(*state_, 80, false, clock_), gpu::RuleOutcome::started);

  ASSERT_TRUE(vellumo::testing::eventually([&] { return state_->load_busy.load() == 0; }));
  EXPECT_FALSE(process_exists(pid_));
  // The engine held 300 tokens, so a count of 0 shows that nothing was saved to the target.
  EXPECT_EQ(read_slot_token_count(target->directory, target->file_name), 0u);
  EXPECT_TRUE(messages("kv_slot_cache").empty());
  ASSERT_EQ(messages("idle_unload").size(), 1u);
  EXPECT_TRUE(messages("idle_unload")[0].starts_with("No request for 2 min: unloaded engine PID"));
}

TEST_F(IdleUnloadTest, ARunningModelOperationKeepsTheEngine) {
  // The claim is held until the end of the test, so even 60 idle minutes, six times the limit,
  // start nothing.
  const auto running = state_->try_claim_load_busy();
  ASSERT_TRUE(running);
  clock_.advance(60min);

  EXPECT_EQ(gpu::check_idle_unload(*state_, 40, false, clock_), gpu::RuleOutcome::nothing);

  EXPECT_TRUE(process_exists(pid_));
  EXPECT_EQ(state_->model_loaded.load(), 1);
}

}  // namespace
}  // namespace vellumo::engine
