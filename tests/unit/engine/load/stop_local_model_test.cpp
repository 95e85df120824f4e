// The Unload command: a recorded engine child is stopped and reaped, the load epoch advances,
// and the outcome is logged and sent as "Model unloaded"; BrambleDex is left to its runner.
#include "engine/load/stop_local_model.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/process/engine_stop.h"
#include "support/process_exists.h"
#include "support/recording_event_sink.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using vellumo::testing::process_exists;

// Stops a real child process through stop_local_model and checks what the unload leaves behind:
// the process, the load epoch, the model_loaded flag, the log and the event for the window. SetUp
// selects the local backend, and record_child puts a sleeping process into the state slot where
// the command looks for the engine. The BrambleDex test changes the mode, expects the child to
// survive and therefore has to stop it itself.
class StopLocalModelTest : public testing::EngineHostFixture {
 protected:
  void SetUp() override {
    EngineHostFixture::SetUp();
    ASSERT_TRUE(state_->app_handle.set(sink_));
    ASSERT_TRUE(state_->backend_config.write(
        [](core::BackendConfig& config) { config.mode = core::BackendMode::local; }));
    // Cuts the settling wait of the unload to 1 ms, so the tests do not sit through the default.
    timing_.unload_memory_settle = std::chrono::milliseconds{1};
  }

  std::uint32_t record_child() {
    auto child =
        platform::spawn_process({.program = VELLUMO_TEST_CHILD, .args = {"sleep", "600000"}});
    EXPECT_TRUE(child) << child.error();
    // The PID is read before the process object moves into the slot; after the move this local no
    // longer owns a process to ask.
    const std::uint32_t pid = (*child)->pid();
    EXPECT_TRUE(state_->llama_child.set(core::ChildProcessSlot{std::move(*child)}));
    return pid;
  }

  // Filters by stage as well as by name, because other progress steps use the same event name.
  std::vector<std::string> unloaded_events() {
    std::vector<std::string> details;
    for (const auto& event : sink_->events()) {
      if (event.name == "runtime-progress" && event.payload.at("stage") == "Model unloaded") {
        details.push_back(event.payload.at("detail").get<std::string>());
      }
    }
    return details;
  }

  std::shared_ptr<vellumo::testing::RecordingEventSink> sink_ =
      std::make_shared<vellumo::testing::RecordingEventSink>();
  Timing timing_;
};

TEST_F(StopLocalModelTest, TheEngineIsStoppedTheEpochAdvancedAndTheUnloadReported) {
  const std::uint32_t pid = record_child();
  // No load ran here, so the flag is set by hand; the 0 checked below then shows that the unload
  // reset it.
  state_->model_loaded.store(1);
  // The epoch is compared with its value before the call, so the test does not depend on where
  // counting starts.
  const auto epoch = state_->load_epoch.load();

  const auto answer = run(stop_local_model(state_, timing_));

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(state_->load_epoch.load(), epoch + 1);
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(state_->model_loaded.load(), 0);
  const auto logged = messages("model_unload");
  ASSERT_EQ(logged.size(), 1u);
  // The amount of free RAM differs from run to run, so only the text before the figure and the
  // unit after it are compared.
  const std::string prefix = "Unloaded engine PID " + std::to_string(pid) +
                             " • old orphan PIDs [] • RAM currently available ";
  EXPECT_TRUE(logged[0].starts_with(prefix)) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(" GiB")) << logged[0];
  // Comparing the whole lists checks two things at once: one event was sent, and its detail equals
  // the log message.
  EXPECT_EQ(unloaded_events(), logged);
}

// An unload without a child is a success, not an error, and it is still logged.
TEST_F(StopLocalModelTest, NothingRunningIsSaidSo) {
  const auto answer = run(stop_local_model(state_, timing_));

  ASSERT_TRUE(answer) << answer.error();
  const auto logged = messages("model_unload");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with(
      "No Vellumo-managed engine was running; nothing to unload. RAM available "))
      << logged[0];
}

TEST_F(StopLocalModelTest, BrambleDexLeavesTheEpochAndSendsNoUnloadEvent) {
  ASSERT_TRUE(state_->backend_config.write(
      [](core::BackendConfig& config) { config.mode = core::BackendMode::brambledex; }));
  const std::uint32_t pid = record_child();
  const auto epoch = state_->load_epoch.load();

  (void)run(stop_local_model(state_, timing_));

  EXPECT_EQ(state_->load_epoch.load(), epoch);
  EXPECT_TRUE(process_exists(pid)) << "the managed engine is not touched";
  EXPECT_TRUE(unloaded_events().empty());
  // Ends the surviving child and also shows that it was still recorded in the slot.
  EXPECT_TRUE(stop_managed_llama_server(*state_));
}

}  // namespace
}  // namespace vellumo::engine
