// Stopping the managed engine: a real child is ended and reaped, and the engine records are
// cleared in their order, also when no child is recorded.
#include "engine/process/engine_stop.h"

#include <gtest/gtest.h>

#include "core/runtime_state.h"
#include "platform/process/process.h"
#include "support/process_exists.h"
#include "support/test_state.h"

namespace vellumo::engine {
namespace {

using vellumo::testing::process_exists;

// Checks that stop_managed_llama_server ends the recorded child and then clears the engine records
// in order: GPU profile, loaded flag, loaded model. SetUp fills these records so that clearing
// them is visible, and record_child adds a real process where a test needs one. Poisoning one lock
// at a time makes a single step fail, and the records that keep their values show how far the stop
// came.
class EngineStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(state.vgpu_active.set(gpu::GpuProfile{}));
    state.model_loaded.store(1);
    ASSERT_TRUE(state.loaded_model.set(LoadedModelRequest{.model_path = "/m/a.gguf"}));
  }

  // Records a running test child as the engine and answers its pid.
  std::uint32_t record_child() {
    // The child sleeps far longer than the test runs, so if it is gone afterwards, the stop ended
    // it.
    platform::ProcessSpec spec{.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}};
    auto child = platform::spawn_process(spec);
    EXPECT_TRUE(child) << child.error();
    // The pid is read before the next line moves the child into the state, after which this handle
    // is empty.
    const std::uint32_t pid = (*child)->pid();
    EXPECT_TRUE(state.llama_child.set(core::ChildProcessSlot{std::move(*child)}));
    return pid;
  }

  bool slot_empty() {
    // A lock that cannot be taken counts as not empty, so a poisoned slot cannot pass for a
    // cleared one.
    return state.llama_child.with([](auto& slot) { return !slot.has_value(); }).value_or(false);
  }

  core::RuntimeState state{vellumo::testing::with_request_queue()};
};

TEST_F(EngineStopTest, StopsAndReapsTheRecordedChild) {
  const std::uint32_t pid = record_child();
  // The port is handed back as it was passed in, paired with the pid; once the slot is empty there
  // is no pair at all.
  EXPECT_EQ(engine_child_pid(state, 11437), std::pair(std::uint16_t{11437}, pid));

  EXPECT_EQ(stop_managed_llama_server(state), (Result<std::optional<std::uint32_t>>(pid)));

  EXPECT_FALSE(process_exists(pid)) << "the child is ended and reaped";
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(engine_child_pid(state, 11437), std::nullopt);
  EXPECT_EQ(state.vgpu_active.get(), std::nullopt);
  EXPECT_EQ(state.model_loaded.load(), 0);
  EXPECT_EQ(state.loaded_model.get(), std::nullopt);
}

TEST_F(EngineStopTest, WithoutAChildTheRecordsAreStillCleared) {
  // Having nothing to stop is a success with an empty pid, not an error.
  EXPECT_EQ(stop_managed_llama_server(state), (Result<std::optional<std::uint32_t>>()));

  EXPECT_EQ(state.vgpu_active.get(), std::nullopt);
  EXPECT_EQ(state.model_loaded.load(), 0);
  EXPECT_EQ(state.loaded_model.get(), std::nullopt);
}

TEST_F(EngineStopTest, PoisonedGpuProfileStopsTheClearingFirst) {
  const std::uint32_t pid = record_child();
  state.vgpu_active.poison_for_testing();

  EXPECT_EQ(stop_managed_llama_server(state),
            (Result<std::optional<std::uint32_t>>(fail("Virtual GPU active lock failed"))));

  // The child is stopped before the records are touched, so it is gone although the call reports
  // an error.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(state.model_loaded.load(), 1) << "the records after the failing one keep values";
  EXPECT_TRUE(state.loaded_model.get().value());
}

TEST_F(EngineStopTest, PoisonedSessionRecordIsSkippedAndPoisonedModelRecordFails) {
  // The session record does not stop the clearing: the call still succeeds and the loaded model is
  // emptied after it.
  state.session_snapshots.poison_for_testing();
  EXPECT_EQ(stop_managed_llama_server(state), (Result<std::optional<std::uint32_t>>()));
  EXPECT_EQ(state.loaded_model.get(), std::nullopt);

  // The first stop cleared these two records, so they are filled again to show that the second one
  // reaches them before it fails at the loaded model.
  ASSERT_TRUE(state.vgpu_active.set(gpu::GpuProfile{}));
  state.model_loaded.store(1);
  state.loaded_model.poison_for_testing();
  EXPECT_EQ(stop_managed_llama_server(state),
            (Result<std::optional<std::uint32_t>>(fail("Loaded model lock failed"))));
  EXPECT_EQ(state.vgpu_active.get(), std::nullopt);
  EXPECT_EQ(state.model_loaded.load(), 0);
}

TEST_F(EngineStopTest, PoisonedChildSlotIsReported) {
  state.llama_child.poison_for_testing();
  EXPECT_EQ(stop_managed_llama_server(state),
            (Result<std::optional<std::uint32_t>>(fail("Runtime process lock failed"))));
  // Without access to the child slot the call returns before clearing, so the engine still counts
  // as loaded.
  EXPECT_EQ(state.model_loaded.load(), 1);
  EXPECT_EQ(engine_child_pid(state, 11437), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine
